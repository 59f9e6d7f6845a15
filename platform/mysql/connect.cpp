#include "platform/mysql/connect.hpp"

#include <errmsg.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fiber/fiber.hpp"

namespace mysql::detail {
namespace {

// Connector/C runs each non-blocking call on a stack of its own; TLS handshakes
// and authentication plugins need more than its default.
constexpr size_t kClientStackBytes = 128 * 1024;

unsigned WholeSeconds(std::chrono::milliseconds ms) {
  return static_cast<unsigned>(std::max<int64_t>(1, (ms.count() + 999) / 1000));
}

// TLS options by mode. Connector/C (3.3) encrypts whenever the server offers it
// once MYSQL_OPT_SSL_ENFORCE is set, but refuses a server without encryption
// only when it verifies the certificate; skip-verify checks that after the
// connect. Off sets both options explicitly, so that no library default
// encrypts or verifies behind the connection string's back.
void ApplyTls(MYSQL* handle, const Tls& tls) {
  my_bool encrypt = tls.mode != Tls::kOff, verify = tls.mode == Tls::kVerify;
  mysql_optionsv(handle, MYSQL_OPT_SSL_ENFORCE, &encrypt);
  mysql_optionsv(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  // Without a CA the server is verified against OpenSSL's default trust store
  // (SSL_CERT_FILE and SSL_CERT_DIR override it). A CA given to the other modes
  // would verify the chain, so it is passed with kVerify only.
  if (verify && !tls.ca.empty())
    mysql_optionsv(handle, tls.ca_is_directory ? MYSQL_OPT_SSL_CAPATH : MYSQL_OPT_SSL_CA,
                   tls.ca.c_str());
}

// The CA bundle OpenSSL verifies with when it is given none.
std::string DefaultTrustStore() {
  const char* file = std::getenv(X509_get_default_cert_file_env());
  return file && *file ? file : X509_get_default_cert_file();
}

// The connect failed: the client's text, with what tls=true checks when the
// TLS layer refused the server.
Failure ConnectFailure(MYSQL* handle, const Config& config, const Tls& tls) {
  unsigned code = mysql_errno(handle);
  std::string text = FormatError(code, mysql_sqlstate(handle), mysql_error(handle));
  if (code == CR_SSL_CONNECTION_ERROR && tls.mode == Tls::kVerify) {
    text += fmt::format(
        " (tls=true: the server's certificate must be valid for \"{}\" and signed by a CA in {})",
        config.host, tls.ca.empty() ? "the system trust store " + DefaultTrustStore() : tls.ca);
  }
  return Failure{std::move(text), true, code};
}

// Connects with the non-blocking API: a task is suspended while it waits.
bool ConnectSuspending(MYSQL* handle, const Config& config, const char* database,
                       const Timeouts& limits) {
  MYSQL* connected = nullptr;
  int status =
      mysql_real_connect_start(&connected, handle, config.host.c_str(), config.user.c_str(),
                               config.password.c_str(), database, config.port, nullptr, 0);
  while (status != 0) {
    // The socket may change between connection attempts: a fresh registration each wait.
    std::unique_ptr<fiber::Watch> watch;
    int ready = WaitFor(handle, status, watch, limits);
    watch.reset();
    status = mysql_real_connect_cont(&connected, handle, ready);
  }
  return connected != nullptr;
}

// Connector/C (3.3) switches the socket to blocking mode for the TLS handshake,
// under the non-blocking API too, and leaves it so: each read of the handshake
// and of every later statement would then block the loop's thread in the
// kernel. So an encrypted connection is opened with the blocking call on a
// thread of its own while the task is suspended (its deadlines are the connect
// timeout's), and its socket made non-blocking again: OpenSSL then reports
// "want read" or "want write", which Connector/C's non-blocking API turns into
// a wait that suspends the task as for a plain connection.
bool ConnectEncrypted(MYSQL* handle, const Config& config, const char* database) {
  bool connected = false;
  fiber::RunBlocking([&] {
    connected =
        mysql_real_connect(handle, config.host.c_str(), config.user.c_str(),
                           config.password.c_str(), database, config.port, nullptr, 0) != nullptr;
  });
  return connected;
}

bool MakeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

Timeouts AsConnectorCounts(const Timeouts& timeouts) {
  Timeouts counted = timeouts;
  for (auto* limit : {&counted.connect, &counted.read, &counted.write})
    *limit = std::chrono::seconds(WholeSeconds(*limit));
  return counted;
}

int WaitFor(MYSQL* handle, int status, std::unique_ptr<fiber::Watch>& watch,
            const Timeouts& limits, bool* expired) {
  const int fd = mysql_get_socket(handle);
  const int events = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
  if (status & MYSQL_WAIT_TIMEOUT)
    return fiber::WaitFd(fd, events, std::chrono::milliseconds(mysql_get_timeout_value_ms(handle)),
                         watch);
  const int ready =
      fiber::WaitFd(fd, events, (status & MYSQL_WAIT_WRITE) ? limits.write : limits.read, watch);
  if (ready != fiber::kTimedOut) return ready;
  // Connector/C would take a timeout here for a spurious wake-up and wait again;
  // a socket shut down fails its next read or write instead, as a connection
  // lost ("Lost connection to server during query"), and the pool drops it.
  ::shutdown(fd, SHUT_RDWR);
  if (expired) *expired = true;
  return events;
}

std::optional<Failure> Connect(MYSQL* handle, const Config& config, const Timeouts& timeouts,
                               const Tls& tls) {
  // Always TCP: the host "localhost" would otherwise mean the Unix socket.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(handle, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(handle, MYSQL_OPT_NONBLOCK, &kClientStackBytes);
  unsigned connect = WholeSeconds(timeouts.connect), read = WholeSeconds(timeouts.read),
           write = WholeSeconds(timeouts.write);
  mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connect);
  mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &read);
  mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &write);
  ApplyTls(handle, tls);
  const char* database = config.database.empty() ? nullptr : config.database.c_str();
  const bool connected = tls.mode == Tls::kOff ? ConnectSuspending(handle, config, database,
                                                                   AsConnectorCounts(timeouts))
                                               : ConnectEncrypted(handle, config, database);
  if (!connected) return ConnectFailure(handle, config, tls);
  if (tls.mode != Tls::kOff && !MakeNonBlocking(mysql_get_socket(handle)))
    return Failure{fmt::format("database socket: {}", std::strerror(errno)), true};
  return std::nullopt;
}

}  // namespace mysql::detail
