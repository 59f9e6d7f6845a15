/*
 * Speaks just enough HTTP/1.1 over a blocking loopback socket to drive the service on port 3030.
 * An exchange builds the request text, sends it whole, then reads one response. Received bytes
 * gather in in_, which Fill extends and Read and ReadToClose consume, so bytes left after one
 * response start the next. Socket timeouts turn a stalled peer into an ordinary failure.
 */
#include "tests/e2e/reliability/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>

namespace reliability {

std::string RequestText(std::string_view method, std::string_view target,
                        const support::Headers& headers, std::string_view body) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1:3030\r\n");
  for (const auto& [name, value] : headers) out.append(name).append(": ").append(value).append("\r\n");
  // A POST or PUT without a body still declares Content-Length: 0, while a GET without one omits
  // the header.
  if (!body.empty() || method == "POST" || method == "PUT")
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("\r\n").append(body);
  return out;
}

Conn::Conn(std::chrono::milliseconds patience) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  timeval tv{};
  // 2500 ms becomes 2 s and 500000 us. Zero patience would mean no timeout at all.
  tv.tv_sec = static_cast<time_t>(patience.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((patience.count() % 1000) * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(3030);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The destructor does not run when a constructor throws, so the descriptor is closed here first.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error("connect to the service failed");
  }
}

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

bool Conn::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
    // SIGPIPE. A short send loops on with the rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Conn::Fill() {
  char buf[16384];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  in_.append(buf, static_cast<size_t>(n));
  return true;
}

support::Response Conn::Read() {
  support::Response res;
  size_t head_end;
  while ((head_end = in_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return res;
  }
  std::string_view head(in_.data(), head_end);
  size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  if (status_line.size() < 12) return res;
  int status = 0;
  // In "HTTP/1.1 200 OK" the code occupies offsets 9 to 11, hence the minimum of 12 characters
  // above.
  std::from_chars(status_line.data() + 9, status_line.data() + 12, status);
  size_t length = 0;
  for (size_t pos = line_end; pos != std::string_view::npos && pos < head.size();) {
    size_t next = head.find("\r\n", pos + 2);
    // pos stands on the CR LF before the line, so the line starts at pos + 2. The last one has no
    // CR LF within head.
    std::string_view line = head.substr(pos + 2, next == std::string_view::npos ? head.npos : next - pos - 2);
    if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (strcasecmp(name.c_str(), "Content-Length") == 0)
        std::from_chars(value.data(), value.data() + value.size(), length);
      res.headers.emplace_back(std::move(name), std::string(value));
    }
    pos = next;
  }
  const size_t total = head_end + 4 + length;
  while (in_.size() < total) {
    if (!Fill()) return res;
  }
  // Set only once the whole body is in, so a response cut short never carries its status.
  res.status = status;
  res.body = in_.substr(head_end + 4, length);
  in_.erase(0, total);
  return res;
}

support::Response Conn::Exchange(std::string_view method, std::string_view target,
                                 const support::Headers& headers, std::string_view body) {
  if (!Send(RequestText(method, target, headers, body))) return {};
  return Read();
}

std::string Conn::ReadToClose() {
  while (Fill()) {
  }
  return std::exchange(in_, {});
}

bool Conn::ClosedByPeer() {
  char byte;
  // Peeking leaves the byte for a later Read, and unread data counts as still open.
  ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

bool RaiseFileLimit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  // With limits 1024 and 4096, wanting 2000 moves only the soft one; 12000 moves both.
  if (limit.rlim_max < wanted) limit.rlim_max = wanted;  // needs the privilege to raise it
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace reliability
