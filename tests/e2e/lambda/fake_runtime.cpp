/*
 * Serves the Lambda Runtime API over blocking sockets, with one thread accepting and one more per
 * connection. Invoke queues an event and sleeps on changed_; a connection thread holding a long
 * poll pops the event and sends it, and a later POST with the same id stores the outcome that
 * wakes Invoke. mutex_ guards the state these threads share, and each wait rechecks its own
 * predicate because pollers and test threads share changed_.
 */
#include "tests/e2e/lambda/fake_runtime.hpp"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace fake {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {
constexpr std::string_view kPrefix = "/2018-06-01/runtime/";
}

// io is never run, as the socket calls here block; Asio sockets merely need a context. Port 0 lets
// the system pick a free port, which Address reads back.
struct Runtime::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

// The thread starts in the body, once the members declared after acceptor_thread_ exist too.
Runtime::Runtime(bool close_each) : impl_(std::make_unique<Impl>()), close_each_(close_each) {
  acceptor_thread_ = std::thread([this] { Accept(); });
}

Runtime::~Runtime() { Stop(); }

std::string Runtime::Address() const {
  return "127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void Runtime::Accept() {
  for (;;) {
    tcp::socket socket(impl_->io);
    boost::system::error_code ec;
    impl_->acceptor.accept(socket, ec);
    if (ec) return;
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // release() gives up ownership, so the descriptor outlives this socket; ServeConnection adopts
    // it, and connections_ keeps the number for Stop.
    int fd = socket.release();
    connections_.push_back(fd);
    connection_threads_.emplace_back([this, fd] { ServeConnection(fd); });
  }
}

void Runtime::ServeConnection(int fd) {
  tcp::socket socket(impl_->io, tcp::v4(), fd);
  // Kept across requests, since a read may already take in bytes of the following one.
  boost::beast::flat_buffer buffer;
  // A lambda, so that each early return still reaches the cleanup below, with its own lock on
  // mutex_ released.
  auto converse = [&] {
    for (;;) {
      http::request<http::string_body> request;
      boost::system::error_code ec;
      http::read(socket, buffer, request, ec);
      if (ec) return;
      std::string target(request.target());
      http::response<http::string_body> answer(http::status::accepted, 11);
      answer.set(http::field::content_type, "application/json");
      answer.body() = R"({"status":"OK"})";

      std::unique_lock lock(mutex_);
      if (request.method() == http::verb::get &&
          target == std::string(kPrefix) + "invocation/next") {
        // Counted and announced before sleeping, so WaitForPoll reports a poll that is being held;
        // the wait releases mutex_ meanwhile.
        ++polls_waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        --polls_waiting_;
        if (stopping_) return;
        Pending next = std::move(queue_.front());
        queue_.pop_front();
        answer.result(http::status::ok);
        answer.set("Lambda-Runtime-Aws-Request-Id", next.id);
        answer.set("Lambda-Runtime-Deadline-Ms", "4102444800000");
        answer.set("Lambda-Runtime-Invoked-Function-Arn",
                   "arn:aws:lambda:eu-west-1:000000000000:function:quiz");
        if (!next.trace_id.empty()) answer.set("Lambda-Runtime-Trace-Id", next.trace_id);
        answer.body() = std::move(next.event);
      } else if (request.method() == http::verb::post &&
                 target == std::string(kPrefix) + "init/error") {
        init_errors_.push_back(request.body());
      } else if (request.method() == http::verb::post &&
                 target.starts_with(std::string(kPrefix) + "invocation/")) {
        // For ".../invocation/invocation-1/response" rest is "invocation-1/response", which gives
        // id "invocation-1" and kind "response".
        std::string rest = target.substr(kPrefix.size() + std::string_view("invocation/").size());
        size_t slash = rest.find('/');
        std::string id = rest.substr(0, slash);
        std::string kind = slash == std::string::npos ? "" : rest.substr(slash + 1);
        // The first outcome for an id stands; a second post gets 400 and changes nothing.
        if ((kind == "response" || kind == "error") && !outcomes_.contains(id)) {
          outcomes_[id] = Outcome{kind == "error", request.body(),
                                  std::string(request["Lambda-Runtime-Function-Error-Type"])};
          changed_.notify_all();
        } else {
          answer.result(http::status::bad_request);
          answer.body() = R"({"errorMessage":"unknown or answered invocation"})";
        }
      } else {
        answer.result(http::status::not_found);
        answer.body() = R"({"errorMessage":"unknown path"})";
      }
      lock.unlock();
      answer.keep_alive(!close_each_ && request.keep_alive());
      answer.prepare_payload();
      http::write(socket, answer, ec);
      if (ec || !answer.keep_alive()) return;
    }
  };
  converse();
  // Forgotten before it is closed, so that Stop never touches a reused descriptor.
  {
    std::lock_guard lock(mutex_);
    std::erase(connections_, fd);
  }
  boost::system::error_code ignored;
  socket.close(ignored);
}

bool Runtime::WaitForPoll(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return polls_waiting_ > 0; });
}

std::optional<Outcome> Runtime::Invoke(const std::string& event, const std::string& trace_id,
                                       std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::string id = "invocation-" + std::to_string(++next_id_);
  queue_.push_back(Pending{id, event, trace_id});
  changed_.notify_all();
  // A timeout returns nullopt without withdrawing the event, which stays queued if no poll has
  // taken it.
  if (!changed_.wait_for(lock, timeout, [&] { return outcomes_.contains(id); })) {
    return std::nullopt;
  }
  return outcomes_.at(id);
}

void Runtime::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    changed_.notify_all();
    // shutdown() wakes the threads blocked in accept() and read().
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  // The acceptor is joined first, so that connection_threads_ can no longer grow when it is moved
  // out. The connection threads are joined without the lock because each takes mutex_ to remove
  // its descriptor.
  acceptor_thread_.join();
  {
    std::lock_guard lock(mutex_);
    threads = std::move(connection_threads_);
  }
  for (std::thread& t : threads) t.join();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

std::vector<std::string> Runtime::InitErrors() const {
  std::lock_guard lock(mutex_);
  return init_errors_;
}

}  // namespace fake
