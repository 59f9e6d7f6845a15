/*
 * Opens the listening socket and hands accepted connections to the event loops in turn. Outside
 * Stop, one connection is in hand at a time: Accept takes it, AdmitWhenClosed may hold it while
 * earlier evictions finish, Admit starts a session or refuses it, and then the next accept is
 * armed. At the connection limit, room is made by evicting the entry that has been evictable
 * longest. The handlers capture the listener itself, so it must outlive its pending accept and
 * timer.
 */
#include "platform/web/listener.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <charconv>
#include <mutex>

#include "platform/web/refusal.hpp"
#include "platform/web/session.hpp"

namespace web {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string ErrorText(const boost::system::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z')
    text.front() = static_cast<char>(text.front() - 'A' + 'a');
  return text;
}

}  // namespace

// Returns nothing on success, otherwise the text of the failure. The last colon separates the
// port, so "[::1]:80" gives host "::1" and port 80, and ":80" gives an empty host. Names other
// than "localhost" are not looked up: the host must be a literal address.
std::optional<std::string> OpenListener(tcp::acceptor& acceptor, std::string_view address) {
  const std::string prefix = "listen tcp " + std::string(address) + ": ";
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return prefix + "address " + std::string(address) + ": missing port in address";
  std::string_view host = address.substr(0, colon);
  std::string_view port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  auto [end, perr] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || perr != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return prefix + "address " + std::string(address) + ": invalid port";
  }

  std::vector<tcp::endpoint> candidates;
  if (host.empty()) {
    // All interfaces: IPv6 accepting IPv4 too, else IPv4 alone.
    candidates = {tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port)),
                  tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port))};
  } else {
    boost::system::error_code ec;
    auto ip = host == "localhost" ? asio::ip::make_address("127.0.0.1")
                                  : asio::ip::make_address(std::string(host), ec);
    if (ec) return "listen tcp: lookup " + std::string(host) + ": no such host";
    candidates = {tcp::endpoint(ip, static_cast<unsigned short>(port))};
  }

  std::string failure;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const bool last = i + 1 == candidates.size();
    const auto& endpoint = candidates[i];
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) {
      failure = prefix + "socket: " + ErrorText(ec);
      if (!last) continue;
      return failure;
    }
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    // Has to happen before bind; afterwards the kernel no longer lets this option change.
    if (endpoint.protocol() == tcp::v6() && host.empty())
      acceptor.set_option(asio::ip::v6_only(false), ec);
    acceptor.bind(endpoint, ec);
    if (ec) {
      failure = prefix + "bind: " + ErrorText(ec);
      // The acceptor must be closed again, since opening it for the next candidate would otherwise
      // fail.
      boost::system::error_code ignored;
      acceptor.close(ignored);
      // A busy port or a refused permission is final; a missing IPv6 stack is not.
      if (last || ec == asio::error::address_in_use || ec == asio::error::access_denied)
        return failure;
      continue;
    }
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return prefix + "listen: " + ErrorText(ec);
    return std::nullopt;
  }
  return failure;
}

Listener::Listener(std::vector<Loop*> loops, tcp::acceptor& acceptor, Shared& shared)
    : loops_(std::move(loops)), acceptor_(acceptor), shared_(shared), timer_(loops_.front()->ioc) {
  spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

Listener::~Listener() {
  if (spare_ >= 0) ::close(spare_);
}

void Listener::Accept() {
  Loop& target = *loops_[next_];
  acceptor_.async_accept(
      target.ioc, [this, &target](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (ec) {
          if (ec == asio::error::no_descriptors) RefuseWithSpare();
          // Accepting again at once would spin on a lasting error, so the wait doubles: 5, 10, 20
          // ms and so on to 640, then 1000. A successful accept resets it.
          pause_ = std::min(
              pause_ == std::chrono::milliseconds(0) ? std::chrono::milliseconds(5) : pause_ * 2,
              std::chrono::milliseconds(1000));
          timer_.expires_after(pause_);
          timer_.async_wait([this](boost::system::error_code waited) {
            if (!waited && acceptor_.is_open()) Accept();
          });
          return;
        }
        pause_ = std::chrono::milliseconds(0);
        AdmitWhenClosed(std::move(socket), target, 0);
      });
}

// A burst at the cap asks many connections to close at once, and their loops
// may be slow to get to it: the burst waits in the backlog meanwhile instead
// of being refused.
void Listener::AdmitWhenClosed(tcp::socket socket, Loop& target, int waited) {
  if (waited < kAdmitPatience && ClosingBehind()) {
    timer_.expires_after(std::chrono::milliseconds(1));
    timer_.async_wait([this, &target, waited, socket = std::move(socket)](
                          boost::system::error_code ec) mutable {
      // Stop cancels the timer, which lands here: the connection in hand still goes through Admit,
      // but no further accept is armed.
      if (ec || !acceptor_.is_open()) return Admit(std::move(socket), target);  // stopping
      AdmitWhenClosed(std::move(socket), target, waited + 1);
    });
    return;
  }
  Admit(std::move(socket), target);
  Accept();
}

bool Listener::ClosingBehind() {
  std::lock_guard lock(shared_.mu);
  return shared_.live >= shared_.max_connections + shared_.eviction_slack;
}

void Listener::Stop() {
  boost::system::error_code ec;
  // Non-blocking mode lets the loop below empty the backlog and end at the first accept that would
  // have to wait. Closing first would drop those connections.
  acceptor_.non_blocking(true, ec);
  while (!ec) {
    Loop& target = *loops_[next_];
    tcp::socket socket = acceptor_.accept(target.ioc, ec);
    if (!ec) Admit(std::move(socket), target);
  }
  acceptor_.close(ec);
  timer_.cancel();
}

void Listener::Admit(tcp::socket socket, Loop& target) {
  next_ = (next_ + 1) % loops_.size();
  if (!MakeRoom()) {
    shared_.metrics.connections_refused.Add();
    return RefuseConnection(std::move(socket), shared_);
  }
  shared_.Opened();
  auto session = Session::Make(std::move(socket), shared_, target);
  // Posted so that the session starts on the loop its socket belongs to, not on the accepting one.
  asio::post(target.ioc, [session] { session->Start(); });
}

bool Listener::MakeRoom() {
  size_t live = 0;
  {
    std::lock_guard lock(shared_.mu);
    live = shared_.live;
  }
  // With a limit of 100 and a slack of 10, 99 live connections admit at once, 105 need an
  // eviction, and 110 mean refusal. An eviction is just posted to the session's loop, so the count
  // may stay above the limit for a while.
  if (live < shared_.max_connections) return true;
  // Past the slack, too many of those closed for room are still closing: refuse.
  return live < shared_.max_connections + shared_.eviction_slack && EvictQuietest();
}

bool Listener::EvictQuietest() {
  Evictable* oldest = nullptr;
  std::vector<std::unique_lock<std::mutex>> locks;
  Loop* owner = nullptr;
  for (Loop* loop : loops_) {
    // The locks of the loops visited so far are kept until the return, so the chosen entry stays
    // put while the other lists are compared.
    locks.emplace_back(loop->evictable_mu);
    for (Evictable& entry : loop->evictable) {
      // Entries already picked for eviction are skipped, so none is picked twice. Looking no
      // further than the first remaining one relies on each list being kept with its oldest entry
      // in front.
      if (entry.evicted) continue;
      if (!oldest || entry.since < oldest->since) oldest = &entry, owner = loop;
      break;
    }
  }
  if (!oldest) return false;
  oldest->evicted = true;
  shared_.metrics.connections_shed.Add();
  if (auto session = oldest->session.lock())
    asio::post(owner->ioc, [session = std::move(session)] { session->Evict(); });
  return true;
}

// With no descriptor free, a waiting client would stay in the backlog unanswered. Closing the
// spare frees one slot to accept and refuse it; that socket is closed before the spare is
// reopened, because both need the same slot. The eviction at the end frees more for the next
// attempt.
void Listener::RefuseWithSpare() {
  if (spare_ < 0) return;
  ::close(spare_);
  const int fd =
      ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) {
    shared_.metrics.connections_refused.Add();
    RefuseAtOnce(fd);
    ::close(fd);
  }
  spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EvictQuietest();
}

}  // namespace web
