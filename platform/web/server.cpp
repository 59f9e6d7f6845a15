// The plain HTTP/1.1 driver of the engine. Beast and Asio stay inside this file.
#include "platform/web/server.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/fiber/loop.hpp"
#include "platform/metrics/sources.hpp"
#include "platform/text/ascii.hpp"
#include "platform/web/access_log.hpp"
#include "platform/web/middleware.hpp"
#include "platform/web/panic.hpp"
#include "platform/web/wire.hpp"

namespace web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// What a refused connection may still send before it is closed.
constexpr size_t kDrainLimit = 256 * 1024;
// The read buffer holds at most the head limit and this much more: a head, a
// chunk-size line or a trailer that does not fit is refused with 431 instead
// of growing the buffer (chunk data and bodies pass through it in pieces).
constexpr size_t kReadMargin = 4 * 1024;
// What the access log shows at most of a refused request's method.
constexpr size_t kLoggedMethodLimit = 32;
// Connections allowed however low the descriptor limit is.
constexpr size_t kMinConnections = 16;
// How long a half-closed connection waits for its peer to close.
constexpr std::chrono::milliseconds kCloseLinger{2'000};
// While draining, an idle connection is kept this long for a request its client
// may already have sent; it is answered with "Connection: close".
constexpr std::chrono::milliseconds kDrainLinger{300};

std::string PeerAddress(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

class Session;

// What all loops share: the engine, the limits, where the connections are
// reported, and the count of live connections that a drain waits on.
struct Shared {
  const Engine& engine;
  size_t header_limit;
  size_t body_limit;
  bool log_refused;
  size_t max_connections;
  metrics::ServerMetrics& metrics;
  std::mutex mu;
  std::condition_variable changed;
  size_t live = 0;
  bool draining = false;

  void Opened() {
    metrics.connections_open.Add();
    std::lock_guard lock(mu);
    ++live;
  }
  void Closed() {
    metrics.connections_open.Sub();
    std::lock_guard lock(mu);
    if (--live == 0) changed.notify_all();
  }
};

struct IdleEntry {
  std::chrono::steady_clock::time_point since;
  std::weak_ptr<Session> session;
  bool evicted = false;  // the listener asked it to close
};

// One event loop with its thread's connections (touched only on that thread),
// and its idle connections in the order they became idle (shared with the
// listener, which closes the longest idle one when connections are at the cap).
struct Loop {
  asio::io_context ioc{1};
  std::list<Session*> sessions;
  bool draining = false;
  std::mutex idle_mu;
  std::list<IdleEntry> idle;
};

// One connection: requests are read, served and answered one after another;
// pipelined requests wait in the read buffer. Each request runs as a task on
// the connection's loop. An idle connection holds no read buffer and no parser.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Shared& shared, Loop& loop)
      : socket_(std::move(socket)),
        shared_(shared),
        loop_(loop),
        buffer_(shared.header_limit + kReadMargin),
        on_chunk_header_([this](std::uint64_t size, std::string_view extensions, beast::error_code& ec) {
          OnChunkHeader(size, extensions, ec);
        }) {}

  ~Session() {
    if (listed_) loop_.sessions.erase(entry_);
    NotIdle();
    shared_.Closed();
  }

  // Runs on the connection's loop.
  void Start() {
    entry_ = loop_.sessions.insert(loop_.sessions.end(), this);
    listed_ = true;
    beast::error_code ec;
    auto peer = socket_.remote_endpoint(ec);
    if (!ec) remote_ = PeerAddress(peer.address());
    socket_.set_option(tcp::no_delay(true), ec);
    WaitForRequest();
  }

  // Closes the connection if it is still idle (the listener needs room).
  void Evict() {
    if (idle_) Close();
  }

  // The server stops: an idle connection closes after a short linger, a busy
  // one after its current answer.
  void BeginDrain() {
    if (!idle_ || linger_) return;  // Answer() marks the answer to close
    linger_.emplace(socket_.get_executor(), kDrainLinger);
    linger_->async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec && self->idle_) {
        self->shared_.metrics.connections_shed.Add();
        self->Close();
      }
    });
  }

 private:
  // Waits until the next request starts arriving, without a buffer meanwhile.
  void WaitForRequest() {
    if (buffer_.size() > 0) return ReadHeader();  // pipelined
    parser_.reset();
    buffer_.shrink_to_fit();
    // Bytes (or the end of the stream) that arrived while the last request was
    // served are seen here: the loop may already have consumed their readiness.
    char probe;
    ssize_t n = ::recv(socket_.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return ReadHeader();
    idle_ = true;
    {
      std::lock_guard lock(loop_.idle_mu);
      idle_entry_ = loop_.idle.insert(loop_.idle.end(), {std::chrono::steady_clock::now(), weak_from_this()});
    }
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->NotIdle();
      if (ec) return self->Close();
      self->ReadHeader();
    });
    if (loop_.draining) BeginDrain();
  }

  void ReadHeader() {
    started_ = std::chrono::steady_clock::now();
    head_bytes_ = 0;
    framing_bytes_ = 0;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<size_t>(shared_.header_limit, UINT32_MAX)));
    parser_->body_limit(shared_.body_limit);
    parser_->on_chunk_header(on_chunk_header_);
    http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->head_bytes_ = n;
      self->OnHeader(ec);
    });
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
    size_t line = extensions.size() + 2 + (size > 0 ? 2 : 0);  // CRLF after the line and after the data
    if (ext >= begin && ext <= end) {
      for (const char* p = ext; p > begin && std::isxdigit(static_cast<unsigned char>(p[-1])); --p) ++line;
      if (size == 0) {
        // The trailer fields and the blank line that ends the message.
        std::string_view rest(ext + extensions.size(), static_cast<size_t>(end - ext) - extensions.size());
        const size_t eom = rest.find("\r\n\r\n");
        line += eom == std::string_view::npos ? rest.size() : eom + 2;
      }
    }
    framing_bytes_ += line;
    if (head_bytes_ + framing_bytes_ > shared_.header_limit) ec = http::error::header_limit;
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    const auto& head = parser_->get();
    if (head.version() == 11 && !parser_->is_done() && text::HasToken(head[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    if (parser_->is_done()) return Dispatch();
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->OnReadError(ec);
      self->Dispatch();
    });
  }

  void OnReadError(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        ec.category() == asio::error::get_system_category() || ec.category() == asio::error::get_misc_category()) {
      return Close();  // the peer went away
    }
    int code = 400;  // malformed request
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) code = 431;
    if (ec == http::error::body_limit) code = 413;
    // The request line as far as it was read: parsed already, or still in the buffer.
    const auto& head = parser_->get();
    if (!head.method_string().empty()) return Refuse(code, head.method_string(), head.target());
    const auto data = buffer_.data();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
    text = text.substr(0, text.find_first_of("\r\n"));
    const size_t space = text.find(' ');
    std::string_view method = text.substr(0, space);
    std::string_view target = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    Refuse(code, method, target.substr(0, target.find(' ')));
  }

  void Dispatch() {
    auto message = parser_->release();
    auto request = std::make_shared<Request>();
    request->method.assign(message.method_string());
    const bool valid_target = request->SetTarget(message.target());
    for (const auto& field : message) request->headers.Add(field.name_string(), field.value());
    request->host.assign(message[http::field::host]);
    request->body = std::move(message.body());
    request->remote_addr = remote_;
    version_ = message.version();
    keep_alive_ = message.keep_alive();
    head_ = request->method == "HEAD";
    if (!valid_target || (version_ == 11 && message.count(http::field::host) != 1))
      return Refuse(400, request->method, request->target);

    // Nothing else runs on this connection until the answer is written; the
    // loop serves the other connections while the task waits.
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
  }

  void Write() {
    const std::array<asio::const_buffer, 2> parts = {asio::buffer(out_), asio::buffer(body_.data(), body_.size())};
    asio::async_write(socket_, parts, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->body_ = {};
      self->response_ = Response();
      self->out_ = std::string();
      if (ec) return self->Close();
      if (self->close_) return self->Drain();
      self->WaitForRequest();
    });
  }

  // Answers a request that cannot be served (logging it as the engine's access
  // log would, with what was read of its request line), then closes.
  void Refuse(int code, std::string_view method, std::string_view target) {
    if (shared_.log_refused) {
      AccessEntry entry;
      entry.end = std::time(nullptr);
      entry.latency_ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started_).count();
      entry.status = code;
      entry.client_ip = remote_;
      // A method the parser refused is whatever the client sent: shortened,
      // and escaped like the path, so it cannot forge or colour a line.
      entry.method = EscapeNonPrintable(method.substr(0, kLoggedMethodLimit));
      Request parsed;
      parsed.SetTarget(target);
      entry.path = parsed.path;
      if (!parsed.raw_query.empty()) entry.path.append("?").append(parsed.raw_query);
      LogAccess(entry);
    }
    out_ = ErrorResponse(code);
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      self->Drain();
    });
  }

  // Half-closes and reads what the peer still sends (bounded in bytes and
  // time), so that the answer is not lost to a reset caused by unread input.
  void Drain() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.consume(buffer_.size());
    linger_.emplace(socket_.get_executor(), kCloseLinger);
    linger_->async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Close();
    });
    DrainMore();
  }

  void DrainMore() {
    socket_.async_read_some(buffer_.prepare(std::min<size_t>(16 * 1024, buffer_.max_size())),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kDrainLimit) return self->Close();
      self->DrainMore();
    });
  }

  void NotIdle() {
    idle_ = false;
    std::lock_guard lock(loop_.idle_mu);
    if (idle_entry_) loop_.idle.erase(*idle_entry_);
    idle_entry_.reset();
  }

  void Close() {
    beast::error_code ignored;
    socket_.close(ignored);
    if (linger_) linger_->cancel();
  }

  tcp::socket socket_;
  Shared& shared_;
  Loop& loop_;
  std::list<Session*>::iterator entry_;
  bool listed_ = false;
  beast::flat_buffer buffer_;
  std::function<void(std::uint64_t, std::string_view, beast::error_code&)> on_chunk_header_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<asio::steady_timer> linger_;
  std::string remote_;
  std::chrono::steady_clock::time_point started_;  // when the request's first bytes arrived
  size_t head_bytes_ = 0;
  size_t framing_bytes_ = 0;  // chunk-size lines and trailers
  Response response_;         // the answer being written
  std::string out_;           // its head, or a refusal
  std::string_view body_;     // its body, held by response_
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
  bool close_ = false;
  bool idle_ = false;
  std::optional<std::list<IdleEntry>::iterator> idle_entry_;  // under loop_.idle_mu
  size_t drained_ = 0;
};

// Accepts connections on the first loop and hands them to the loops in turn; a
// failed accept (out of descriptors) is retried after a growing pause so the
// loop does not spin.
class Listener {
 public:
  Listener(std::vector<Loop*>& loops, tcp::acceptor& acceptor, Shared& shared)
      : loops_(loops), acceptor_(acceptor), shared_(shared), timer_(loops.front()->ioc) {
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  ~Listener() {
    if (spare_ >= 0) ::close(spare_);
  }

  void Accept() {
    Loop& target = *loops_[next_];
    acceptor_.async_accept(target.ioc, [this, &target](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (ec) {
        if (ec == asio::error::no_descriptors) RefuseWithSpare();
        pause_ = std::min(pause_ == std::chrono::milliseconds(0) ? std::chrono::milliseconds(5) : pause_ * 2,
                          std::chrono::milliseconds(1000));
        timer_.expires_after(pause_);
        timer_.async_wait([this](beast::error_code) { Accept(); });
        return;
      }
      pause_ = std::chrono::milliseconds(0);
      Admit(std::move(socket), target);
      Accept();
    });
  }

  // Closes the listener. Connections the kernel completed already are taken
  // first: their clients may have sent a request, which is answered.
  void Stop() {
    beast::error_code ec;
    acceptor_.non_blocking(true, ec);
    while (!ec) {
      Loop& target = *loops_[next_];
      tcp::socket socket = acceptor_.accept(target.ioc, ec);
      if (!ec) Admit(std::move(socket), target);
    }
    acceptor_.close(ec);
    timer_.cancel();
  }

 private:
  void Admit(tcp::socket socket, Loop& target) {
    next_ = (next_ + 1) % loops_.size();
    if (AtCap() && !EvictLongestIdle()) return RefuseBusy(socket.native_handle());
    shared_.Opened();
    auto session = std::make_shared<Session>(std::move(socket), shared_, target);
    asio::post(target.ioc, [session] { session->Start(); });
  }

  bool AtCap() {
    std::lock_guard lock(shared_.mu);
    return shared_.live >= shared_.max_connections;
  }

  // Asks the connection that has been idle longest to close (on its loop);
  // false when no connection is idle.
  bool EvictLongestIdle() {
    IdleEntry* oldest = nullptr;
    std::vector<std::unique_lock<std::mutex>> locks;
    Loop* owner = nullptr;
    for (Loop* loop : loops_) {
      locks.emplace_back(loop->idle_mu);
      for (IdleEntry& entry : loop->idle) {
        if (entry.evicted) continue;
        if (!oldest || entry.since < oldest->since) oldest = &entry, owner = loop;
        break;
      }
    }
    if (!oldest) return false;
    oldest->evicted = true;
    shared_.metrics.connections_shed.Add();
    if (auto session = oldest->session.lock())
      asio::post(owner->ioc, [session = std::move(session)] { session->Evict(); });
    return true;
  }

  // No room for a connection: it is told so at once and closed, never left
  // waiting in the backlog.
  void RefuseBusy(int fd) {
    static const std::string busy = ErrorResponse(503);
    shared_.metrics.connections_refused.Add();
    [[maybe_unused]] ssize_t sent = ::send(fd, busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }

  // Out of descriptors: the spare one makes room to take the waiting
  // connection off the backlog, refuse it, and close an idle one for the next.
  void RefuseWithSpare() {
    if (spare_ < 0) return;
    ::close(spare_);
    const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      RefuseBusy(fd);
      ::close(fd);
    }
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EvictLongestIdle();
  }

  std::vector<Loop*>& loops_;
  tcp::acceptor& acceptor_;
  Shared& shared_;
  asio::steady_timer timer_;
  size_t next_ = 0;
  std::chrono::milliseconds pause_{0};
  int spare_ = -1;  // a descriptor kept for RefuseWithSpare
};

std::string ErrorText(const beast::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z')
    text.front() = static_cast<char>(text.front() - 'A' + 'a');
  return text;
}

// Opens, binds and listens; returns the error text in the "listen tcp ..." form.
std::optional<std::string> OpenListener(tcp::acceptor& acceptor, std::string_view address) {
  const std::string prefix = "listen tcp " + std::string(address) + ": ";
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return prefix + "address " + std::string(address) + ": missing port in address";
  std::string_view host = address.substr(0, colon);
  std::string_view port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  auto [end, perr] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || perr != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return prefix + "address " + std::string(address) + ": invalid port";
  }

  std::vector<tcp::endpoint> candidates;
  if (host.empty()) {
    // All interfaces: IPv6 accepting IPv4 too, else IPv4 alone.
    candidates = {tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port)),
                  tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port))};
  } else {
    beast::error_code ec;
    auto ip = host == "localhost" ? asio::ip::make_address("127.0.0.1")
                                  : asio::ip::make_address(std::string(host), ec);
    if (ec) return "listen tcp: lookup " + std::string(host) + ": no such host";
    candidates = {tcp::endpoint(ip, static_cast<unsigned short>(port))};
  }

  std::string failure;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const bool last = i + 1 == candidates.size();
    const auto& endpoint = candidates[i];
    beast::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) {
      failure = prefix + "socket: " + ErrorText(ec);
      if (!last) continue;
      return failure;
    }
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (endpoint.protocol() == tcp::v6() && host.empty())
      acceptor.set_option(asio::ip::v6_only(false), ec);
    acceptor.bind(endpoint, ec);
    if (ec) {
      failure = prefix + "bind: " + ErrorText(ec);
      beast::error_code ignored;
      acceptor.close(ignored);
      // A busy port or a refused permission is final; a missing IPv6 stack is not.
      if (last || ec == asio::error::address_in_use || ec == asio::error::access_denied)
        return failure;
      continue;
    }
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return prefix + "listen: " + ErrorText(ec);
    return std::nullopt;
  }
  return failure;
}

// The cores this process may run on (its affinity, as a container or taskset sets it).
unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Raises the soft limit of open descriptors to the hard limit; returns it.
size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX / 2 : static_cast<size_t>(limit.rlim_cur);
}

size_t OpenDescriptors() {
  std::error_code ec;
  size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// A new loop that lives until the process ends: database connections keep
// their socket registered with the loop that used them last, also while idle in
// the pool, which may outlive the server.
Loop* KeptLoop() {
  static std::mutex mu;
  static auto* kept = new std::vector<std::unique_ptr<Loop>>();
  std::lock_guard lock(mu);
  kept->push_back(std::make_unique<Loop>());
  return kept->back().get();
}

void RunLoop(asio::io_context& ioc) {
  while (true) {
    try {
      ioc.run();
      return;
    } catch (...) {
      ReportPanic(CurrentExceptionText());
    }
  }
}

}  // namespace

core::Error ListenAndServe(std::string_view address, const Engine& engine, ServerOptions options) {
  const unsigned count = options.loops ? options.loops : UsableCores();
  std::vector<Loop*> loops;
  for (unsigned i = 0; i < count; ++i) loops.push_back(KeptLoop());

  tcp::acceptor acceptor(loops.front()->ioc);
  if (auto failure = OpenListener(acceptor, address)) return core::Error(*failure);
  if (options.on_listening) {
    beast::error_code ec;
    options.on_listening(acceptor.local_endpoint(ec).port());
  }

  // Connections get what the descriptor limit leaves after what is open now
  // (loops, listener, standard streams) and the reserve.
  const size_t limit = RaiseDescriptorLimit();
  const size_t taken = OpenDescriptors() + options.descriptor_reserve + 1;  // and the spare
  const size_t max_connections = limit > taken + kMinConnections ? limit - taken : kMinConnections;
  metrics::ServerMetrics unreported;
  Shared shared{engine, options.header_limit, options.body_limit, options.log_refused, max_connections,
                options.report_connections ? metrics::Server() : unreported};
  Listener listener(loops, acceptor, shared);
  listener.Accept();

  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  for (Loop* loop : loops) {
    work.push_back(asio::make_work_guard(loop->ioc));
    threads.emplace_back([&ioc = loop->ioc] { RunLoop(ioc); });
  }

  {
    std::stop_callback on_stop(options.stop, [&] {
      metrics::SetDraining(true);
      asio::post(loops.front()->ioc, [&listener] { listener.Stop(); });
      for (Loop* loop : loops) {
        asio::post(loop->ioc, [&l = *loop] {
          l.draining = true;
          for (Session* s : l.sessions) s->BeginDrain();
        });
      }
      std::lock_guard lock(shared.mu);
      shared.draining = true;
      shared.changed.notify_all();
    });
    std::unique_lock lock(shared.mu);
    shared.changed.wait(lock, [&] { return shared.draining; });
    const bool drained =
        shared.changed.wait_for(lock, options.grace, [&] { return shared.live == 0; });
    if (!drained) _exit(0);  // in-flight tasks cannot be unwound safely; the grace is over
  }

  // Every connection is gone: the loops finish what is left (the tasks' last
  // steps) and return on their own.
  work.clear();
  for (auto& t : threads) t.join();
  return core::Error("http: Server closed");
}

}  // namespace web
