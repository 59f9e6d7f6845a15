#pragma once
// The tests' HTTP/1.1 client over loopback: one-shot requests, and kept-alive
// connections for tests that need many connections, pipelined or partial
// requests, or byte-at-a-time senders.
#include <boost/json.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First value of a header (case-insensitive), empty when absent.
  std::string Header(const std::string& name) const;
  std::vector<std::string> HeaderValues(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  boost::json::value Json() const;  // throws when the body is not JSON
};

// Answers (a status read) that Request and Conn::Read have received in this process.
int AnswersReceived();

// An HTTP/1.1 answer as read up to the connection's close; throws when malformed.
Response ParseResponse(const std::string& raw);

// The request text: `target` exactly as given, a Host naming 127.0.0.1:port
// and a Content-Length for a body or a POST/PUT, each unless `headers` has one.
std::string RequestText(std::string_view method, std::string_view target, const Headers& headers = {},
                        std::string_view body = "", unsigned port = 3030);

// One blocking connection to 127.0.0.1:port, from the loopback address `from`
// (127.0.0.2 and so on; empty: the system's choice). Every receive waits at
// most `patience`, so a server that never answers fails the test instead of
// hanging it. Throws when the connection fails.
class Conn {
 public:
  explicit Conn(std::chrono::milliseconds patience = std::chrono::seconds(60), unsigned port = 3030,
                const std::string& from = "");
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Sends everything it can; false when the server stopped taking it.
  bool Send(std::string_view bytes);
  // The next answer (its body by Content-Length); status 0 when the
  // connection closed or went quiet first.
  Response Read();
  // The same answer's bytes as they arrived; all that arrived when the
  // connection closed or went quiet first.
  std::string ReadRaw();
  Response Exchange(std::string_view method, std::string_view target, const Headers& headers = {},
                    std::string_view body = "");
  // Everything the server sends until it closes (or goes quiet).
  std::string ReadToClose();
  // Whether the last receive ended because the server stayed quiet for the patience.
  bool WentQuiet() const { return quiet_; }
  // Whether the server has closed the connection (or reset it), waiting up to
  // `wait` for that; false as soon as it sends something.
  bool ClosedByPeer(std::chrono::milliseconds wait = {});

 private:
  bool Fill();
  // Receives until the buffer holds a whole answer; that answer and its length
  // in the buffer, nullopt when the connection closed or went quiet first.
  std::optional<std::pair<Response, std::size_t>> Buffered();

  int fd_ = -1;
  unsigned port_;
  std::string in_;
  bool quiet_ = false;
};

// One HTTP/1.1 exchange on a fresh connection closed after the answer (see
// Conn for `port` and `from`). Throws when the connection fails or the
// service goes quiet for 60 s before closing.
Response Request(const std::string& method, const std::string& target, const Headers& headers = {},
                 const std::string& body = "", unsigned port = 3030, const std::string& from = "");
// The same with "Authorization: Bearer <token>".
Response Authed(const std::string& token, const std::string& method, const std::string& target,
                const std::string& body = "");

}  // namespace support
