/*
 * Builds HTTP/1.1 requests as plain text, sends them over a blocking IPv4 loopback socket and
 * parses what comes back. Conn collects received bytes in one buffer and cuts whole answers off
 * its front, so several answers may arrive together and still be read one by one. Request instead
 * opens a Conn for one exchange, asks for a close, reads to the end and hands the text to
 * ParseResponse, the path that understands chunked bodies. Both ways share the head parser and the
 * process-wide answer counter.
 */
#include "tests/support/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <stdexcept>

namespace support {
namespace {

// The sizes are compared first because strncasecmp gets only one length, and a view need not end
// in a null byte.
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The status and headers of an answer's head (without its blank line); false
// when the status line is malformed.
bool ParseHead(std::string_view head, Response& out) {
  // A head without headers has no "\r\n", and min then turns npos into the head's size.
  const size_t line_end = std::min(head.find("\r\n"), head.size());
  const std::string_view status_line = head.substr(0, line_end);
  // In "HTTP/1.1 200" the code takes offsets 9 to 11, so 12 characters are the least that can hold
  // it.
  if (status_line.size() < 12 ||
      std::from_chars(status_line.data() + 9, status_line.data() + 12, out.status).ec != std::errc())
    return false;
  // Each pass starts at the "\r\n" that ends the line before, hence the steps of 2. The last
  // header has no "\r\n" after it, so its end is the head's size, which also ends the loop.
  for (size_t pos = line_end; pos < head.size();) {
    const size_t next = std::min(head.find("\r\n", pos + 2), head.size());
    const std::string_view line = head.substr(pos + 2, next - pos - 2);
    if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      // Repeated names stay separate entries in order of arrival, which HeaderValues relies on.
      out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    pos = next;
  }
  return true;
}

}  // namespace

std::string Response::Header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (IEquals(k, name)) return v;
  return "";
}

std::vector<std::string> Response::HeaderValues(const std::string& name) const {
  std::vector<std::string> out;
  for (auto& [k, v] : headers)
    if (IEquals(k, name)) out.push_back(v);
  return out;
}

bool Response::HasHeader(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (IEquals(k, name)) return true;
  return false;
}

boost::json::value Response::Json() const { return boost::json::parse(body); }

// The body is either joined from its chunks or everything after the blank line; a Content-Length
// is not compared with it.
Response ParseResponse(const std::string& raw) {
  Response res;
  const size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) throw std::runtime_error("malformed answer: " + raw);
  if (!ParseHead(std::string_view(raw).substr(0, head_end), res))
    throw std::runtime_error("malformed status line: " + raw.substr(0, raw.find("\r\n")));
  const std::string_view rest = std::string_view(raw).substr(head_end + 4);
  if (IEquals(res.Header("Transfer-Encoding"), "chunked")) {
    size_t pos = 0;
    while (pos < rest.size()) {
      const size_t eol = rest.find("\r\n", pos);
      // The size is hexadecimal, and stoul stops at the first other character, so an extension
      // after ';' is ignored.
      const size_t len = std::stoul(std::string(rest.substr(pos, eol - pos)), nullptr, 16);
      if (len == 0) break;
      res.body += rest.substr(eol + 2, len);
      // Steps over the size line, the data and the "\r\n" after the data: for "5\r\nhello\r\n",
      // eol is 1 and the next chunk starts at 1 + 2 + 5 + 2 = 10.
      pos = eol + 2 + len + 2;
    }
  } else {
    res.body = rest;
  }
  return res;
}

std::string RequestText(std::string_view method, std::string_view target, const Headers& headers,
                        std::string_view body, unsigned port) {
  bool has_host = false, has_length = false;
  for (const auto& [name, value] : headers) {
    has_host |= IEquals(name, "Host");
    has_length |= IEquals(name, "Content-Length");
  }
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  if (!has_host) out.append("Host: 127.0.0.1:").append(std::to_string(port)).append("\r\n");
  for (const auto& [name, value] : headers) out.append(name).append(": ").append(value).append("\r\n");
  // A POST or PUT without a body still declares a length of 0.
  if (!has_length && (!body.empty() || method == "POST" || method == "PUT"))
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("\r\n").append(body);
  return out;
}

// A constructor that throws runs no destructor, so each failure after the socket exists closes it
// here.
Conn::Conn(std::chrono::milliseconds patience, unsigned port, const std::string& from) : port_(port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  // Splits the patience into whole seconds and microseconds: 1500 ms gives 1 s and 500000 us. A
  // patience of zero would mean no time limit to the kernel.
  const timeval tv{static_cast<time_t>(patience.count() / 1000),
                   static_cast<suseconds_t>((patience.count() % 1000) * 1000)};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Small writes go out at once instead of being held back to be merged, which senders of partial
  // requests need.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!from.empty()) {
    // The source port stays 0, so the kernel picks one and only the address is fixed.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot send from " + from);
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error("connect to the service failed");
  }
}

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

// One send may take only part of the bytes, so the loop drops what was taken and offers the rest.
bool Conn::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE would
    // end the whole test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Appends one receive to the buffer. False covers a close, an error and a timeout alike; quiet_ is
// set anew each time and singles out the timeout.
bool Conn::Fill() {
  char buf[65536];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  quiet_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  if (n <= 0) return false;
  in_.append(buf, static_cast<size_t>(n));
  return true;
}

// Leaves the answer's bytes in the buffer; Read and ReadRaw erase them by the returned length, and
// bytes of a following answer stay for the next call. On nullopt the buffer is untouched too, so
// ReadRaw can still return what arrived.
std::optional<std::pair<Response, size_t>> Conn::Buffered() {
  size_t head_end;
  while ((head_end = in_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return std::nullopt;
  }
  Response res;
  if (!ParseHead(std::string_view(in_).substr(0, head_end), res)) return std::nullopt;
  size_t length = 0;
  const std::string declared = res.Header("Content-Length");
  // A missing or non-numeric length leaves 0, and the answer then counts as having no body.
  std::from_chars(declared.data(), declared.data() + declared.size(), length);
  // The 4 is the blank line's "\r\n\r\n": a head of 40 bytes with a body of 5 makes 49.
  const size_t total = head_end + 4 + length;
  while (in_.size() < total) {
    if (!Fill()) return std::nullopt;
  }
  res.body = in_.substr(head_end + 4, length);
  return std::make_pair(std::move(res), total);
}

namespace {
// Atomic, so tests may use connections from several threads at once.
std::atomic<int> answers_received{0};
}  // namespace

int AnswersReceived() { return answers_received.load(); }

Response Conn::Read() {
  auto answer = Buffered();
  if (!answer) return {};
  in_.erase(0, answer->second);
  if (answer->first.status != 0) ++answers_received;
  return std::move(answer->first);
}

std::string Conn::ReadRaw() {
  auto answer = Buffered();
  // The exchange also empties the buffer, so the same bytes are not returned twice.
  if (!answer) return std::exchange(in_, {});
  std::string raw = in_.substr(0, answer->second);
  in_.erase(0, answer->second);
  return raw;
}

// With earlier requests still unanswered, this returns the oldest outstanding answer, not the one
// to this request. A failed send gives status 0 without reading.
Response Conn::Exchange(std::string_view method, std::string_view target, const Headers& headers,
                        std::string_view body) {
  if (!Send(RequestText(method, target, headers, body, port_))) return {};
  return Read();
}

std::string Conn::ReadToClose() {
  while (Fill()) {
  }
  return std::exchange(in_, {});
}

bool Conn::ClosedByPeer(std::chrono::milliseconds wait) {
  pollfd ready{fd_, POLLIN, 0};
  // No event within the wait means the connection is still open.
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return false;
  char byte;
  // Peeking leaves a byte that did arrive for the next Fill. A result of 0 is an orderly close,
  // and an error other than "nothing there yet" is a reset.
  const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

Response Request(const std::string& method, const std::string& target, const Headers& headers,
                 const std::string& body, unsigned port, const std::string& from) {
  Conn conn(std::chrono::seconds(60), port, from);
  Headers closing = headers;
  // Without this the server could keep the connection open, and ReadToClose would last until the
  // patience ran out.
  closing.emplace_back("Connection", "close");
  conn.Send(RequestText(method, target, closing, body, port));  // the service may answer before taking it all
  // The quiet check comes before parsing, so a stalled answer is reported as such and not as
  // malformed.
  std::string raw = conn.ReadToClose();
  if (conn.WentQuiet())
    throw std::runtime_error("the service went quiet for 60 s before closing; it sent: " + raw.substr(0, 200));
  Response res = ParseResponse(raw);
  if (res.status != 0) ++answers_received;
  return res;
}

Response Authed(const std::string& token, const std::string& method, const std::string& target,
                const std::string& body) {
  return Request(method, target, {{"Authorization", "Bearer " + token}}, body);
}

}  // namespace support
