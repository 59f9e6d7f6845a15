/*
 * Relays each accepted client to a server port over a connection of its own. One thread accepts
 * and dials, then hands both sockets to a new pump thread, which owns them and closes both once
 * either side ends. Atomics carry the caller's orders to these threads, which read them at the
 * next accept or chunk.
 */
#include "tests/integration/mysql/cut_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace dbtest {
namespace {

int Connect(unsigned port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const char* data, ssize_t n) {
  while (n > 0) {
    // A send may take only part of the data. MSG_NOSIGNAL makes a closed peer an error return
    // instead of a process-ending SIGPIPE.
    ssize_t w = ::send(fd, data, static_cast<size_t>(n), MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= w;
  }
  return true;
}

}  // namespace

CutProxy::CutProxy(unsigned server_port) : server_port_(server_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cut proxy: cannot listen");
  // The bind asked for port 0, so the system picked a free one.
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

CutProxy::~CutProxy() {
  stop_.store(true);
  // Only the acceptor adds to pumps_, so the list is final once it has ended.
  acceptor_.join();
  std::lock_guard lock(mu_);
  for (auto& t : pumps_) t.join();
  ::close(listener_);
}

void CutProxy::AcceptLoop() {
  while (!stop_.load()) {
    pollfd p{listener_, POLLIN, 0};
    // Waking every 50 ms lets the loop notice stop_ without a client.
    if (::poll(&p, 1, 50) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (close_new_.load()) {
      ::close(client);
      continue;
    }
    int server = Connect(server_port_);
    if (server < 0) {
      ::close(client);
      continue;
    }
    std::lock_guard lock(mu_);
    pumps_.emplace_back([this, client, server] { Pump(client, server); });
  }
}

void CutProxy::Pump(int client, int server) {
  char buf[64 * 1024];
  while (!stop_.load()) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, 50) <= 0) continue;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = p[i].fd, to = i == 0 ? server : client;
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) {
        done = true;
        break;
      }
      Way way = i == 0 ? Way::kToServer : Way::kToClient;
      Way armed = way;
      // Matching and disarming are one step, so just one pump takes a cut. With kToClient armed,
      // the request still passes and the reply is lost.
      if (cut_.compare_exchange_strong(armed, Way::kNone)) {
        ++cuts_;
        done = true;  // dropped: the other side never hears of it
        break;
      }
      if (!WriteAll(to, buf, n)) done = true;
    }
    if (done) break;
  }
  ::close(client);
  ::close(server);
}

}  // namespace dbtest
