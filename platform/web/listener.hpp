#pragma once
// A server's listening socket: accepts on the first loop and hands connections
// to the loops in turn, within the connection cap.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/connections.hpp"

namespace web {

// Opens, binds and listens on `address` (":3030" means port 3030 on all
// interfaces, "127.0.0.1:0" an ephemeral loopback port); the error text in the
// "listen tcp ..." form when it cannot.
std::optional<std::string> OpenListener(boost::asio::ip::tcp::acceptor& acceptor,
                                        std::string_view address);

// A failed accept (out of descriptors) is retried after a growing pause so the
// loop does not spin.
class Listener {
 public:
  Listener(std::vector<Loop*> loops, boost::asio::ip::tcp::acceptor& acceptor, Shared& shared);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Accepts until Stop (on the first loop).
  void Accept();
  // Closes the listener (on the first loop). Connections the kernel completed
  // already are taken first: their clients may have sent a request, which is
  // answered.
  void Stop();

 private:
  // A connection past the cap is refused (answered 503 and closed, never left
  // waiting in the backlog).
  void Admit(boost::asio::ip::tcp::socket socket, Loop& target);
  // Admits `socket`, first waiting (without accepting more) while the
  // connections closed for room lag behind, at most kAdmitPatience; then
  // accepts the next.
  void AdmitWhenClosed(boost::asio::ip::tcp::socket socket, Loop& target, int waited);
  // Whether more connections than the slack are still closing after being
  // asked to make room.
  bool ClosingBehind();
  // Whether a new connection may be taken: below the cap, or at it once one
  // that is idle or has an unfinished request was asked to close.
  bool MakeRoom();
  // Asks the evictable connection quiet longest (idle longest, or longest
  // without progress on its request) to close, on its loop; false when none is
  // evictable.
  bool EvictQuietest();
  // Out of descriptors: the spare one makes room to take the waiting
  // connection off the backlog, refuse it, and close an idle one for the next.
  void RefuseWithSpare();

  std::vector<Loop*> loops_;
  boost::asio::ip::tcp::acceptor& acceptor_;
  Shared& shared_;
  boost::asio::steady_timer timer_;
  size_t next_ = 0;
  std::chrono::milliseconds pause_{0};
  int spare_ = -1;  // a descriptor kept for RefuseWithSpare
};

}  // namespace web
