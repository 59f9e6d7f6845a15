// A connection's requests: read with a fresh parser each under the size
// limits and deadlines, served as tasks, answered in order (pipelined ones wait
// in the read buffer), and the refusals of what cannot be served.
#include "platform/web/session.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>
#include <ctime>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "platform/fiber/loop.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/quote.hpp"
#include "platform/web/access_log.hpp"
#include "platform/web/budget_reader.hpp"
#include "platform/web/middleware.hpp"
#include "platform/web/panic.hpp"
#include "platform/web/received_body.hpp"
#include "platform/web/wire.hpp"

namespace web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string PeerAddress(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

// Where a connection is in its request cycle. Only an unfinished request
// (head or body) and an answer being written have deadlines; an idle
// connection has none.
enum class Phase { kIdle, kHead, kBody, kServing, kWriting, kClosing };

// One connection: requests are read, served and answered one after another;
// pipelined requests wait in the read buffer. Each request runs as a task on
// the connection's loop. An idle connection holds no read buffer and no parser.
class Connection final : public Session, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Shared& shared, Loop& loop)
      : socket_(std::move(socket)),
        shared_(shared),
        loop_(loop),
        buffer_(shared.header_limit + kReadMargin),
        deadline_(socket_.get_executor()),
        parked_(1),
        on_chunk_header_([this](std::uint64_t size, std::string_view extensions,
                                beast::error_code& ec) { OnChunkHeader(size, extensions, ec); }) {}

  ~Connection() override {
    if (listed_) loop_.sessions.erase(entry_);
    Delist();
    shared_.Closed();
  }

  // On the listener's thread, before Start is posted: the connection may be
  // closed for room from the moment it is admitted, as the newest idle one.
  void Admit() {
    parked_.front().session = weak_from_this();
    Enlist(std::chrono::steady_clock::now());
  }

  void Start() override {
    entry_ = loop_.sessions.insert(loop_.sessions.end(), this);
    listed_ = true;
    beast::error_code ec;
    auto peer = socket_.remote_endpoint(ec);
    if (!ec) remote_ = PeerAddress(peer.address());
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.non_blocking(true, ec);  // Write's first try never waits
    WaitForRequest();
  }

  void Evict() override {
    if (phase_ == Phase::kIdle) return Close();
    if (Unfinished()) CutNow(503);
  }

  void BeginDrain() override {
    if ((phase_ != Phase::kIdle && !Unfinished()) || linger_) return;
    linger_.emplace(socket_.get_executor(), kDrainLinger);
    linger_->async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      if (self->phase_ == Phase::kIdle) {
        self->shared_.metrics.connections_shed.Add();
        self->Close();
      } else if (self->Unfinished()) {
        self->CutNow(503);
      }
    });
  }

 private:
  bool Unfinished() const { return phase_ == Phase::kHead || phase_ == Phase::kBody; }

  // Waits until the next request starts arriving. The wait is a read into a
  // small buffer: Asio tries it at once only when the socket may hold input (it
  // has seen readiness since the last short read), so an idle connection costs
  // no system call until its client sends, and input or the end of the stream
  // that arrived while the last request was served is not missed.
  void WaitForRequest() {
    if (buffer_.size() > 0) return ReadHeader();  // pipelined
    parser_.reset();
    if (buffer_.capacity() > kIdleReadSize) buffer_.shrink_to_fit();
    phase_ = Phase::kIdle;
    if (account_) account_->Hold(Holding());
    Enlist(std::chrono::steady_clock::now());
    socket_.async_read_some(buffer_.prepare(kIdleReadSize),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (self->phase_ == Phase::kClosing) return;  // closed meanwhile
                              self->buffer_.commit(n);
                              if (ec) return self->Close();  // the peer went away
                              self->ReadHeader();
                            });
    if (loop_.draining) BeginDrain();
  }

  void ReadHeader() {
    phase_ = Phase::kHead;
    started_ = std::chrono::steady_clock::now();
    mark_ = started_;
    unmarked_ = 0;
    if (enlisted_) Enlist(mark_);  // was idle: its request starts now
    head_bytes_ = 0;
    framing_bytes_ = 0;
    if (!account_) OpenAccount();
    account_->BeginReading();
    parser_.emplace();
    parser_->header_limit(
        static_cast<std::uint32_t>(std::min<size_t>(shared_.header_limit, UINT32_MAX)));
    parser_->body_limit(shared_.body_limit);
    parser_->on_chunk_header(on_chunk_header_);
    WatchDeadline();
    if (loop_.draining) BeginDrain();
    Parse();
  }

  // Feeds the read buffer to the parser until the head (in kHead) or the whole
  // request (in kBody) is parsed, reading more whenever it runs dry.
  void Parse() {
    beast::error_code ec;
    while (phase_ == Phase::kHead ? !parser_->is_header_done() : !parser_->is_done()) {
      if (buffer_.size() == 0) return ReadMore();
      const size_t used = parser_->put(buffer_.data(), ec);
      if (phase_ == Phase::kHead) head_bytes_ += used;
      buffer_.consume(used);
      if (ec == http::error::need_more || (!ec && used == 0)) return ReadMore();
      if (ec) return OnReadError(ec);
    }
    if (phase_ == Phase::kHead) return OnHeader();
    Dispatch();
  }

  void ReadMore() {
    if (!enlisted_) {
      mark_ = std::chrono::steady_clock::now();
      Enlist(mark_);
    }
    const size_t room = beast::read_size(buffer_, 64 * 1024);
    if (room == 0) return OnReadError(http::error::buffer_overflow);
    reader_->async_read_some(buffer_.prepare(room),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (self->phase_ == Phase::kClosing) return;  // cut meanwhile
                              self->buffer_.commit(n);
                              if (self->timed_out_) return self->RefuseRequest(408);
                              // Chosen to free memory for the others.
                              if (self->account_->Refused()) return self->RefuseRequest(503);
                              if (n > 0) self->Progress(n);
                              if (ec) return self->Close();  // the peer went away, or was cut
                              self->Parse();
                            });
  }

  // A read of an unfinished request: the body's stall deadline restarts, and
  // each kProgressUnit bytes move the connection to the back of the eviction order.
  void Progress(size_t n) {
    last_read_ = std::chrono::steady_clock::now();
    unmarked_ += n;
    if (unmarked_ < kProgressUnit) return;
    unmarked_ = 0;
    mark_ = last_read_;
    Enlist(mark_);
  }

  // The parser bounds chunk data by the body limit but neither the chunk-size
  // lines (with their extensions) nor the trailers: those count here, together
  // with the head, against the head limit. Called with the parsed line still in
  // the read buffer, and for the last chunk with the whole trailer there too.
  void OnChunkHeader(std::uint64_t size, std::string_view extensions, beast::error_code& ec) {
    const auto data = buffer_.data();
    const char* begin = static_cast<const char*>(data.data());
    const char* end = begin + data.size();
    const char* ext = extensions.data();
    size_t line =
        extensions.size() + 2 + (size > 0 ? 2 : 0);  // CRLF after the line and after the data
    if (ext >= begin && ext <= end) {
      for (const char* p = ext; p > begin && std::isxdigit(static_cast<unsigned char>(p[-1])); --p)
        ++line;
      if (size == 0) {
        // The trailer fields and the blank line that ends the message.
        std::string_view rest(ext + extensions.size(),
                              static_cast<size_t>(end - ext) - extensions.size());
        const size_t eom = rest.find("\r\n\r\n");
        line += eom == std::string_view::npos ? rest.size() : eom + 2;
      }
    }
    framing_bytes_ += line;
    if (head_bytes_ + framing_bytes_ > shared_.header_limit) ec = http::error::header_limit;
  }

  void OnHeader() {
    phase_ = Phase::kBody;
    last_read_ = std::chrono::steady_clock::now();
    WatchDeadline();
    const auto& head = parser_->get();
    if (head.version() == 11 && !parser_->is_done() &&
        text::HasToken(head[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (self->phase_ == Phase::kClosing) return;  // cut meanwhile
                          if (self->timed_out_) return self->RefuseRequest(408);
                          if (ec) return self->Close();
                          self->Parse();
                        });
      return;
    }
    Parse();
  }

  void OnReadError(beast::error_code ec) {
    if (account_->Refused()) return RefuseRequest(503);  // chosen to free memory for the others
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        ec.category() == asio::error::get_system_category() ||
        ec.category() == asio::error::get_misc_category()) {
      return Close();  // the peer went away
    }
    int code = 400;  // malformed request
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) code = 431;
    if (ec == http::error::body_limit) code = 413;
    RefuseRequest(code);
  }

  // The request line as far as it was read: parsed already, or still in the buffer.
  std::pair<std::string_view, std::string_view> RequestLine() const {
    const auto& head = parser_->get();
    if (!head.method_string().empty()) return {head.method_string(), head.target()};
    const auto data = buffer_.data();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
    text = text.substr(0, text.find_first_of("\r\n"));
    const size_t space = text.find(' ');
    std::string_view method = text.substr(0, space);
    std::string_view target =
        space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    return {method, target.substr(0, target.find(' '))};
  }

  void RefuseRequest(int code) {
    const auto [method, target] = RequestLine();
    Refuse(code, method, target);
  }

  void Dispatch() {
    account_->EndReading();
    if (account_->Refused()) return RefuseRequest(503);
    phase_ = Phase::kServing;
    Delist();
    auto message = parser_->release();
    auto request = std::make_shared<Request>();
    request->method.assign(message.method_string());
    const bool valid_target = request->SetTarget(message.target());
    request->headers.Reserve(static_cast<size_t>(std::distance(message.begin(), message.end())));
    for (const auto& field : message) request->headers.Add(field.name_string(), field.value());
    request->host.assign(message[http::field::host]);
    request->body = std::move(message.body());
    serving_ = request->body.capacity();
    account_->Hold(Holding());
    request->remote_addr = remote_;
    request->budget = shared_.budget;
    version_ = message.version();
    keep_alive_ = message.keep_alive();
    head_ = request->method == "HEAD";
    if (!valid_target || (version_ == 11 && message.count(http::field::host) != 1))
      return Refuse(400, request->method, request->target);

    // Nothing else runs on this connection until the answer is written; the
    // loop serves the other connections while the task waits.
    ++shared_.serving;
    fiber::Spawn(loop_.ioc, [self = shared_from_this(), request] {
      self->Answer(*request);
      self->Write();
    });
  }

  // Runs as the request's task. The answer stays in the session until it is
  // written: the head is formatted apart, the body is sent from the response.
  void Answer(Request& request) {
    try {
      response_ = shared_.engine.Serve(request);
    } catch (...) {
      ReportPanic(CurrentExceptionText());
      response_ = Response();
      response_.SetStatus(500);
      response_.WriteHeaderNow();
    }
    close_ = !keep_alive_ || WantsClose(response_) || loop_.draining;
    WireOptions options;
    options.version = version_;
    options.head = head_;
    options.close = close_;
    options.keep_alive_10 = keep_alive_ && version_ == 10;
    options.date = HttpDate();
    out_ = SerializeHead(response_, options);
    body_ = WireBody(response_, options);
    serving_ += out_.capacity() + response_.Body().size();
    account_->Hold(Holding());
  }

  void Write() {
    phase_ = Phase::kWriting;
    last_write_ = std::chrono::steady_clock::now();
    WatchDeadline();
    const size_t total = out_.size() + body_.size();
    // Most answers fit in the socket's buffer: sent at once, they need no turn
    // of the loop before the connection reads again.
    beast::error_code ec;
    const size_t sent = socket_.write_some(
        std::array<asio::const_buffer, 2>{asio::buffer(out_), asio::buffer(body_.data(), body_.size())},
        ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
    if (ec || sent == total) return Written(ec);
    last_write_ = std::chrono::steady_clock::now();
    const std::string_view head(out_);
    const size_t head_sent = std::min(sent, head.size());
    const std::array<asio::const_buffer, 2> rest = {
        asio::buffer(head.substr(head_sent)), asio::buffer(body_.substr(sent - head_sent))};
    // Each piece the socket takes, with more to follow, restarts the stall deadline.
    const auto progress = [this, left = total - sent](const beast::error_code& ec, size_t more) {
      if (more > 0 && more < left) last_write_ = std::chrono::steady_clock::now();
      return asio::transfer_all()(ec, more);
    };
    asio::async_write(socket_, rest, progress,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        self->Written(ec);
                      });
  }

  // The answer is written (or failed): the next request is read, unless the
  // connection closes.
  void Written(beast::error_code ec) {
    --shared_.serving;
    body_ = {};
    response_ = Response();
    out_ = std::string();
    serving_ = 0;
    account_->Hold(Holding());
    if (ec) return Close();
    if (close_) return Drain();
    // A pipelined request is served from the loop, not from inside this one's task.
    if (buffer_.size() > 0)
      return asio::post(socket_.get_executor(),
                        [self = shared_from_this()] { self->WaitForRequest(); });
    WaitForRequest();
  }

  // The deadline of the current phase; none for an idle connection or a
  // request being served.
  std::optional<std::chrono::steady_clock::time_point> Due() const {
    switch (phase_) {
      case Phase::kHead:
        return started_ + shared_.deadlines.head;
      case Phase::kBody:
        return last_read_ + shared_.deadlines.body_stall;
      case Phase::kWriting:
        return last_write_ + shared_.deadlines.write_stall;
      default:
        return std::nullopt;
    }
  }

  // Makes sure the timer fires no later than the current phase's deadline. It
  // is not moved on every read or write: when it fires it looks at the phase
  // and the progress then, and waits again if the deadline has moved on.
  void WatchDeadline() {
    const auto due = Due();
    if (!due || (armed_ && armed_at_ <= *due)) return;
    armed_ = true;
    armed_at_ = *due;
    deadline_.expires_at(*due);  // cancels a later wait
    deadline_.async_wait([self = shared_from_this(), turn = ++timer_turn_](beast::error_code ec) {
      if (turn != self->timer_turn_) return;  // replaced by an earlier deadline
      self->armed_ = false;
      if (ec) return;
      const auto due = self->Due();
      if (!due) return;
      if (std::chrono::steady_clock::now() < *due) return self->WatchDeadline();
      self->TimeOut();
    });
  }

  // A request that did not arrive in time is answered 408 once its pending
  // read or write has returned; an answer that cannot leave is dropped.
  void TimeOut() {
    if (phase_ == Phase::kWriting) {
      shared_.metrics.connections_shed.Add();
      return Close();
    }
    timed_out_ = true;
    if (reader_) reader_->Stop();  // a read waiting for the budget ends too
    beast::error_code ignored;
    socket_.cancel(ignored);
  }

  // Writes the access-log line of a request refused before it was served, as
  // the engine's access log would, with what was read of its request line.
  void LogRefused(int code, std::string_view method, std::string_view target) {
    if (!shared_.log_refused) return;
    AccessEntry entry;
    entry.end = std::time(nullptr);
    entry.latency_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - started_)
                           .count();
    entry.status = code;
    entry.client_ip = remote_;
    // A method the parser refused is whatever the client sent: shortened,
    // and escaped like the path, so it cannot forge or colour a line.
    entry.method = text::EscapeNonPrintable(method.substr(0, kLoggedMethodLimit));
    Request parsed;
    parsed.SetTarget(target);
    entry.path = parsed.path;
    if (!parsed.raw_query.empty()) entry.path.append("?").append(parsed.raw_query);
    LogAccess(entry);
  }

  // Answers a request that cannot be served, then closes.
  void Refuse(int code, std::string_view method, std::string_view target) {
    if (account_) account_->EndReading();
    phase_ = Phase::kClosing;
    Delist();
    LogRefused(code, method, target);
    out_ = ErrorResponse(code);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return self->Close();
                        self->Drain();
                      });
  }

  // Cuts an unfinished request when its descriptor is needed now: the refusal
  // goes out if the socket takes it at once, and the connection closes.
  void CutNow(int code) {
    const auto [method, target] = RequestLine();
    LogRefused(code, method, target);
    const std::string answer = ErrorResponse(code);
    [[maybe_unused]] ssize_t sent =
        ::send(socket_.native_handle(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    Close();
  }

  // Half-closes and reads what the peer still sends (bounded in bytes and
  // time), so that the answer is not lost to a reset caused by unread input.
  void Drain() {
    phase_ = Phase::kClosing;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.consume(buffer_.size());
    buffer_.shrink_to_fit();
    parser_.reset();
    if (account_) account_->Hold(Holding());
    linger_.emplace(socket_.get_executor(), kCloseLinger);
    linger_->async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Close();
    });
    DrainMore();
  }

  // What is drained is dropped: every draining connection of the loop reads
  // into the same scratch space.
  void DrainMore() {
    thread_local std::array<char, 16 * 1024> scratch;
    socket_.async_read_some(asio::buffer(scratch),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kDrainLimit) return self->Close();
                              self->DrainMore();
                            });
  }

  // Puts the connection at the back of its loop's eviction order, as of `since`.
  void Enlist(std::chrono::steady_clock::time_point since) {
    std::lock_guard lock(loop_.evictable_mu);
    if (!enlisted_) {
      evictable_ = parked_.begin();
      evictable_->evicted = false;
    }
    evictable_->since = since;
    loop_.evictable.splice(loop_.evictable.end(), enlisted_ ? loop_.evictable : parked_,
                           evictable_);
    enlisted_ = true;
  }

  void Delist() {
    if (!enlisted_) return;
    std::lock_guard lock(loop_.evictable_mu);
    parked_.splice(parked_.begin(), loop_.evictable, evictable_);
    enlisted_ = false;
  }

  void Close() {
    phase_ = Phase::kClosing;
    Delist();
    if (reader_) reader_->Stop();
    beast::error_code ignored;
    socket_.close(ignored);
    if (linger_) linger_->cancel();
    deadline_.cancel();
  }

  // Made with the first request, so that a connection that never sends one
  // costs nothing more than before.
  void OpenAccount() {
    account_.emplace(shared_.budget, &loop_.budget_shard,
                     [weak = weak_from_this(), &ioc = loop_.ioc] {
                       asio::post(ioc, [weak] {
                         if (auto self = weak.lock(); self && self->account_->Reading())
                           self->reader_->Wake();
                       });
                     });
    reader_.emplace(socket_, *account_, [this] { return Holding(); });
  }

  // What the connection holds for its client: the read buffer, the body (as
  // declared, once the head is read: what it will hold), the request being
  // served with its answer, and unless it is idle the connection itself (with
  // about 1 KiB that its socket's state and the loop's lists take).
  size_t Holding() const {
    const size_t self = phase_ == Phase::kIdle ? 0 : sizeof(*this) + 1024;
    if (!parser_) return self + buffer_.capacity() + serving_;
    size_t body = parser_->get().body().capacity();
    if (parser_->is_header_done() && !parser_->is_done())
      if (const auto declared = parser_->content_length())
        body = std::max<size_t>(body, static_cast<size_t>(*declared));
    return self + buffer_.capacity() + body + serving_;
  }

  tcp::socket socket_;
  Shared& shared_;
  Loop& loop_;
  std::list<Session*>::iterator entry_;
  bool listed_ = false;
  beast::flat_buffer buffer_;
  asio::steady_timer deadline_;
  bool armed_ = false;
  std::chrono::steady_clock::time_point armed_at_;
  unsigned timer_turn_ = 0;
  bool timed_out_ = false;
  // The connection's entry in its loop's eviction order, kept here while it is
  // not evictable (so that entering and leaving allocate nothing).
  std::list<Evictable> parked_;
  std::list<Evictable>::iterator evictable_;
  bool enlisted_ = false;
  std::function<void(std::uint64_t, std::string_view, beast::error_code&)> on_chunk_header_;
  std::optional<http::request_parser<ReceivedBody>> parser_;
  std::optional<BudgetAccount> account_;
  std::optional<BudgetedReader> reader_;  // the socket as the parser reads it
  size_t serving_ = 0;                    // the request being served and its answer
  std::optional<asio::steady_timer> linger_;
  std::string remote_;
  Phase phase_ = Phase::kIdle;
  std::chrono::steady_clock::time_point started_;     // when the request's first bytes arrived
  std::chrono::steady_clock::time_point last_read_;   // the request's last read
  std::chrono::steady_clock::time_point last_write_;  // the answer's last write
  std::chrono::steady_clock::time_point mark_;        // the request's last progress mark
  size_t unmarked_ = 0;                               // bytes read since that mark
  size_t head_bytes_ = 0;
  size_t framing_bytes_ = 0;  // chunk-size lines and trailers
  Response response_;         // the answer being written
  std::string out_;           // its head, or a refusal
  std::string_view body_;     // its body, held by response_
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
  bool close_ = false;
  size_t drained_ = 0;
};

}  // namespace

std::shared_ptr<Session> Session::Make(tcp::socket socket, Shared& shared, Loop& loop) {
  auto connection = std::make_shared<Connection>(std::move(socket), shared, loop);
  connection->Admit();
  return connection;
}

}  // namespace web
