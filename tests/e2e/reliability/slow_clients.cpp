/*
 * Opens the connections on the caller's thread, then hands them to a background thread that
 * alternates between replacing lost ones and sending the next unit. The descriptor list has no
 * lock: only the constructor touches it before the thread starts, and the destructor only after
 * joining it. The counters are atomic because callers read them meanwhile.
 */
#include "tests/e2e/reliability/slow_clients.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace reliability {

SlowClients::SlowClients(size_t count, unsigned port, std::string opening, std::string unit,
                         std::chrono::milliseconds gap)
    : port_(port), opening_(std::move(opening)), unit_(std::move(unit)) {
  for (size_t i = 0; i < count; ++i) {
    fds_.push_back(Connect());
    if (fds_.back() >= 0) ++open_;
  }
  thread_ = std::thread([this, gap] { Run(gap); });
}

SlowClients::~SlowClients() {
  // The thread must be joined before the descriptors are closed, or it could still send on them.
  stop_ = true;
  thread_.join();
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

int SlowClients::Connect() const {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const timeval patience{1, 0};  // bounds connect and send
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::send(fd, opening_.data(), opening_.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(opening_.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void SlowClients::Reopen() {
  size_t opened = 0;
  for (int& fd : fds_) {
    // Failed attempts count towards the limit too, so an unreachable service is not hammered.
    // Slots left over wait for a later pass.
    if (stop_ || opened == kReopenedPerPass) return;
    if (fd >= 0) {
      char scratch[4096];
      const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;  // still held
      ::close(fd);  // closed, or answered (a refusal), by the service
      --open_;
    }
    fd = Connect();
    ++opened;
    if (fd >= 0) {
      ++open_;
      ++reopened_;
    }
  }
}

void SlowClients::Run(std::chrono::milliseconds gap) {
  auto next_unit = std::chrono::steady_clock::now() + gap;
  while (!stop_) {
    Reopen();
    if (std::chrono::steady_clock::now() >= next_unit) {
      for (int fd : fds_)
        if (fd >= 0) ::send(fd, unit_.data(), unit_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      // Advancing from the planned time, not from now, keeps the average interval at gap despite
      // the 100 ms sleeps.
      next_unit += gap;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace reliability
