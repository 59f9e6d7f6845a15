/*
 * Answers connections that cannot be taken with a 503, reading their input before they close.
 * RefuseConnection claims a slot in the shared count: with one free, a Refusal works
 * asynchronously on the socket's loop; otherwise RefuseAtOnce does what it can in one non-blocking
 * pass. Pending handlers keep a Refusal alive until an error, the byte limit or the linger timer
 * closes it.
 */
#include "platform/web/refusal.hpp"

#include <sys/socket.h>

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>

#include "platform/web/wire.hpp"

namespace web {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Static, so the bytes outlast every asynchronous write that points at them.
const std::string& BusyAnswer() {
  static const std::string busy = ErrorResponse(503);
  return busy;
}

// One refused connection being answered and read from. It holds only the
// count it is part of, so it may outlive its server.
class Refusal final : public std::enable_shared_from_this<Refusal> {
 public:
  Refusal(tcp::socket socket, std::shared_ptr<std::atomic<size_t>> refusing)
      : socket_(std::move(socket)),
        refusing_(std::move(refusing)),
        linger_(socket_.get_executor(), kRefusalLinger) {}
  // Gives back the slot taken in RefuseConnection.
  ~Refusal() { --*refusing_; }

  tcp::socket::executor_type Executor() { return socket_.get_executor(); }

  void Start() {
    // Started before the write, so a client that takes nothing is cut off too. A cancelled wait
    // arrives with an error and is ignored.
    linger_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->Close();
    });
    asio::async_write(socket_, asio::buffer(BusyAnswer()),
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        if (ec) return self->Close();
                        self->socket_.shutdown(tcp::socket::shutdown_send, ec);
                        self->Read();
                      });
  }

 private:
  void Read() {
    socket_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                              self->read_ += n;
                              if (ec || self->read_ > kRefusalReadLimit) return self->Close();
                              self->Read();
                            });
  }

  void Close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    // Ends the timer's wait early, so its handler lets go of this object.
    linger_.cancel();
  }

  tcp::socket socket_;
  std::shared_ptr<std::atomic<size_t>> refusing_;
  asio::steady_timer linger_;
  std::array<char, 4096> scratch_;
  size_t read_ = 0;
};

}  // namespace

void RefuseConnection(tcp::socket socket, Shared& shared) {
  // fetch_add returns the count before the addition: with a limit of 32 and 32 lingering it
  // returns 32, and the claim is undone. Adding first keeps two threads from both taking the last
  // slot.
  if (shared.refusing->fetch_add(1) >= shared.lingering_refusals) {
    --*shared.refusing;
    RefuseAtOnce(socket.native_handle());
    return;  // the socket closes here
  }
  auto refusal = std::make_shared<Refusal>(std::move(socket), shared.refusing);
  asio::post(refusal->Executor(), [refusal] { refusal->Start(); });
}

void RefuseAtOnce(int fd) {
  std::array<char, 4096> scratch;
  for (size_t read = 0; read < kRefusalReadLimit;) {
    const ssize_t n = ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
    // Stops at end of stream, on an error, or when nothing more is waiting.
    if (n <= 0) break;
    read += static_cast<size_t>(n);
  }
  const std::string& busy = BusyAnswer();
  // MSG_NOSIGNAL keeps a peer that has gone away from raising SIGPIPE.
  [[maybe_unused]] ssize_t sent = ::send(fd, busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace web
