// The plain HTTP/1.1 driver of the engine. Beast and Asio stay inside this file.
#include "platform/web/server.hpp"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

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
// Fewest threads that run the loop (and the handlers) by default.
constexpr unsigned kMinimumLoopThreads = 4;

struct Shared {
  const Engine& engine;
  asio::thread_pool* workers;  // null: handlers run on the thread that read the request
  asio::thread_pool* offload;  // runs the requests for offload_paths (null when none)
  const std::vector<std::string>& offload_paths;
  size_t header_limit;
  size_t body_limit;
};

bool HasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (EqualFold(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

std::string PeerAddress(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

// One connection: requests are read, served and answered one after another;
// pipelined requests wait in the read buffer.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const Shared& shared) : socket_(std::move(socket)), shared_(shared) {}

  void Start() {
    beast::error_code ec;
    auto peer = socket_.remote_endpoint(ec);
    if (!ec) remote_ = PeerAddress(peer.address());
    socket_.set_option(tcp::no_delay(true), ec);
    ReadHeader();
  }

 private:
  void ReadHeader() {
    parser_.emplace();
    parser_->header_limit(
        static_cast<std::uint32_t>(std::min<size_t>(shared_.header_limit, UINT32_MAX)));
    parser_->body_limit(shared_.body_limit);
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    const auto& head = parser_->get();
    if (head.version() == 11 && !parser_->is_done() &&
        HasToken(head[http::field::expect], "100-continue")) {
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
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->OnReadError(ec);
                       self->Dispatch();
                     });
  }

  void OnReadError(beast::error_code ec) {
    if (ec == http::error::header_limit) return Refuse(431);
    if (ec == http::error::body_limit) return Refuse(413);
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        ec.category() == asio::error::get_system_category() ||
        ec.category() == asio::error::get_misc_category()) {
      return Close();  // the peer went away
    }
    Refuse(400);  // malformed request
  }

  void Dispatch() {
    auto message = parser_->release();
    Request request;
    request.method.assign(message.method_string());
    const bool valid_target = request.SetTarget(message.target());
    for (const auto& field : message) request.headers.Add(field.name_string(), field.value());
    request.host.assign(message[http::field::host]);
    request.body = std::move(message.body());
    request.remote_addr = remote_;
    version_ = message.version();
    keep_alive_ = message.keep_alive();
    head_ = request.method == "HEAD";
    if (!valid_target || (version_ == 11 && message.count(http::field::host) != 1))
      return Refuse(400);

    asio::thread_pool* pool = shared_.workers;
    if (!pool && shared_.offload &&
        std::find(shared_.offload_paths.begin(), shared_.offload_paths.end(), request.path) !=
            shared_.offload_paths.end()) {
      pool = shared_.offload;
    }
    if (!pool) {
      // Nothing else runs on this connection until the answer is written, and
      // the loop's other threads keep serving the other connections meanwhile.
      return Write(Answer(request));
    }
    asio::post(
        *pool, [self = shared_from_this(), request = std::move(request)]() mutable {
          std::string out = self->Answer(request);
          asio::post(self->socket_.get_executor(),
                     [self, out = std::move(out)]() mutable { self->Write(std::move(out)); });
        });
  }

  // Runs on a worker thread, or on the loop thread when there is no worker pool.
  std::string Answer(Request& request) {
    Response response;
    try {
      response = shared_.engine.Serve(request);
    } catch (...) {
      ReportPanic(CurrentExceptionText());
      response = Response();
      response.SetStatus(500);
      response.WriteHeaderNow();
    }
    close_ = !keep_alive_ || WantsClose(response);
    WireOptions options;
    options.version = version_;
    options.head = head_;
    options.close = close_;
    options.keep_alive_10 = keep_alive_ && version_ == 10;
    options.date = HttpDate();
    return SerializeResponse(response, options);
  }

  void Write(std::string out) {
    out_ = std::move(out);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return self->Close();
                        if (self->close_) return self->Drain();
                        self->ReadHeader();
                      });
  }

  // Answers a request that cannot be served, then closes.
  void Refuse(int code) {
    out_ = ErrorResponse(code);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return self->Close();
                        self->Drain();
                      });
  }

  // Half-closes and reads what the peer still sends (bounded), so that the
  // answer is not lost to a reset caused by unread input.
  void Drain() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.consume(buffer_.size());
    DrainMore();
  }

  void DrainMore() {
    socket_.async_read_some(buffer_.prepare(16 * 1024),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kDrainLimit) return self->Close();
                              self->DrainMore();
                            });
  }

  void Close() {
    beast::error_code ignored;
    socket_.close(ignored);
  }

  tcp::socket socket_;
  const Shared& shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string remote_;
  std::string out_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
  bool close_ = false;
  size_t drained_ = 0;
};

// Accepts connections; a failed accept (out of descriptors) is retried after a
// growing pause so the loop does not spin.
class Listener {
 public:
  Listener(asio::io_context& ioc, tcp::acceptor& acceptor, const Shared& shared)
      : ioc_(ioc), acceptor_(acceptor), shared_(shared), timer_(ioc) {}

  void Accept() {
    acceptor_.async_accept(
        asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket socket) {
          if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
          if (ec) {
            pause_ = std::min(
                pause_ == std::chrono::milliseconds(0) ? std::chrono::milliseconds(5) : pause_ * 2,
                std::chrono::milliseconds(1000));
            timer_.expires_after(pause_);
            timer_.async_wait([this](beast::error_code) { Accept(); });
            return;
          }
          pause_ = std::chrono::milliseconds(0);
          std::make_shared<Session>(std::move(socket), shared_)->Start();
          Accept();
        });
  }

 private:
  asio::io_context& ioc_;
  tcp::acceptor& acceptor_;
  const Shared& shared_;
  asio::steady_timer timer_;
  std::chrono::milliseconds pause_{0};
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
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // With handlers on the loop threads, a few threads more than one core keep a
  // small machine answering while a handler waits for the database.
  const unsigned io_threads =
      options.io_threads ? options.io_threads
                         : (options.worker_threads ? cores : std::max(kMinimumLoopThreads, cores));

  asio::io_context ioc(static_cast<int>(io_threads));
  tcp::acceptor acceptor(ioc);
  if (auto failure = OpenListener(acceptor, address)) return core::Error(*failure);
  if (options.on_listening) {
    beast::error_code ec;
    options.on_listening(acceptor.local_endpoint(ec).port());
  }

  std::optional<asio::thread_pool> workers;
  if (options.worker_threads) workers.emplace(options.worker_threads);
  std::optional<asio::thread_pool> offload;
  if (!options.offload_paths.empty() && !workers)
    offload.emplace(options.offload_threads ? options.offload_threads : cores);
  Shared shared{engine, workers ? &*workers : nullptr, offload ? &*offload : nullptr,
                options.offload_paths, options.header_limit, options.body_limit};
  Listener listener(ioc, acceptor, shared);
  std::stop_callback on_stop(options.stop, [&ioc] { ioc.stop(); });
  listener.Accept();

  std::vector<std::thread> threads;
  for (unsigned i = 1; i < io_threads; ++i) threads.emplace_back([&ioc] { RunLoop(ioc); });
  RunLoop(ioc);
  for (auto& t : threads) t.join();
  for (auto* pool : {workers ? &*workers : nullptr, offload ? &*offload : nullptr}) {
    if (!pool) continue;
    pool->stop();
    pool->join();
  }
  return core::Error("http: Server closed");
}

}  // namespace web
