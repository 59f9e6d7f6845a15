#pragma once
// The socket as a connection's request parser reads it: before each read the
// connection's holdings are reported to its budget account, and while the
// budget is over its limit the read waits (or fails, once the request was
// chosen for refusal). Only platform/web's session includes it.
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <functional>

#include "platform/web/budget.hpp"

namespace web {

class BudgetedReader {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;

  // `held` measures what the connection holds now (read buffer, body so far).
  BudgetedReader(boost::asio::ip::tcp::socket& socket, BudgetAccount& account,
                 std::function<size_t()> held)
      : socket_(socket), account_(account), held_(std::move(held)), park_(socket.get_executor()) {}

  executor_type get_executor() { return socket_.get_executor(); }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(boost::system::error_code, size_t)>(
        [this](auto h, const MutableBuffers& b) { this->Read(b, std::move(h)); }, handler, buffers);
  }

  // On the connection's loop, when the account's wake came: a parked read
  // looks again, and a refused request's read in progress ends.
  void Wake() {
    park_.cancel();
    if (account_.Refused()) {
      boost::system::error_code ignored;
      socket_.cancel(ignored);
    }
  }

  // The connection closes: a parked read ends.
  void Stop() {
    stopped_ = true;
    park_.cancel();
  }

 private:
  template <class Buffers, class Handler>
  void Read(const Buffers& buffers, Handler handler) {
    account_.Hold(held_());
    if (stopped_ || account_.Refused()) {
      boost::asio::post(socket_.get_executor(), [h = std::move(handler)]() mutable {
        h(boost::asio::error::operation_aborted, 0);
      });
      return;
    }
    if (account_.MayRead()) return socket_.async_read_some(buffers, std::move(handler));
    park_.expires_at(boost::asio::steady_timer::time_point::max());
    park_.async_wait([this, buffers, h = std::move(handler)](boost::system::error_code) mutable {
      Read(buffers, std::move(h));
    });
  }

  boost::asio::ip::tcp::socket& socket_;
  BudgetAccount& account_;
  std::function<size_t()> held_;
  boost::asio::steady_timer park_;
  bool stopped_ = false;
};

}  // namespace web
