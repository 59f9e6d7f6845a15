#pragma once
// Raw HTTP/1.1 over kept-alive loopback connections, for tests that need many
// connections, partial requests or byte-at-a-time senders.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "tests/support/support.hpp"

namespace reliability {

// The request text; a Content-Length is added for a body or a POST/PUT.
std::string RequestText(std::string_view method, std::string_view target,
                        const support::Headers& headers = {}, std::string_view body = "");

// One blocking connection to 127.0.0.1:3030. Every receive waits at most
// `patience`, so a server that never answers fails the test instead of hanging it.
class Conn {
 public:
  explicit Conn(std::chrono::milliseconds patience = std::chrono::seconds(60));
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool Send(std::string_view bytes);
  // The next answer; status 0 when the connection closed or went quiet first.
  support::Response Read();
  support::Response Exchange(std::string_view method, std::string_view target,
                             const support::Headers& headers = {}, std::string_view body = "");
  // Everything the server sends until it closes (or goes quiet).
  std::string ReadToClose();
  // Whether the server has closed the connection (without waiting).
  bool ClosedByPeer();

 private:
  bool Fill();
  int fd_ = -1;
  std::string in_;
};

// Raises the soft limit of open files (the service inherits it); false when
// the hard limit cannot be raised that far.
bool RaiseFileLimit(std::size_t wanted);

}  // namespace reliability
