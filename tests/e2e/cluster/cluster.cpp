/*
 * Gives the tests their handle on a running cluster: raw HTTP exchanges, SQL over each node's
 * socket, and the deploy scripts run through the shell. Run::Get loads the run folder and its
 * settings once, and the other Run methods build their paths, addresses and commands from those.
 * Failures surface in different ways: Call answers with a failed response, Query and Setting
 * throw, and the script wrappers return an exit status.
 */
#include "tests/e2e/cluster/cluster.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mysql.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace cluster {
namespace {

// A file that can't be opened reads as "", which Run::Get, Pid and File rely on to notice an
// absent one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

Endpoint Instance(int i) { return {"10.78.0." + std::to_string(10 + i), 3030}; }

support::Response Call(const Endpoint& to, const std::string& method, const std::string& target,
                       const std::string& token, const std::string& body,
                       std::chrono::milliseconds patience) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. The limit
  // applies to each socket call, so a slow but steady answer may take longer in total.
  timeval tv{static_cast<time_t>(patience.count() / 1000),
             static_cast<suseconds_t>(patience.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(to.port));
  ::inet_pton(AF_INET, to.host.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    support::Response failed;
    // The error text is taken before close(), which could overwrite errno.
    failed.body = std::string("connect: ") + std::strerror(errno);
    ::close(fd);
    return failed;
  }
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + to.host + "\r\n";
  if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
  // A POST or PUT without a body still announces Content-Length: 0, so the server doesn't have to
  // guess whether one follows.
  if (!body.empty() || method == "POST" || method == "PUT")
    req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  // Asking the server to close makes the end of the stream mark the end of the answer, which the
  // receive loop below depends on.
  req += "Connection: close\r\n\r\n" + body;
  for (size_t sent = 0; sent < req.size();) {
    ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A failed send isn't reported here: the server may have answered before it stopped reading,
    // so the receive loop decides the outcome.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  // Set only by an orderly close; a timeout or a reset leaves it false and sets `error` instead.
  bool closed = false;
  int error = 0;
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;  // a signal for another part of the test
    if (n == 0) closed = true;
    if (n < 0) error = errno;
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // A partial answer counts as a failure even if its status line arrived. A server that stays
  // silent past the limit gives "no whole answer (0 bytes, Resource temporarily unavailable)".
  if (!closed || raw.find("\r\n\r\n") == std::string::npos) {
    support::Response failed;
    failed.body = "no whole answer (" + std::to_string(raw.size()) + " bytes" +
                  (error ? std::string(", ") + std::strerror(error) : std::string()) + ")";
    return failed;
  }
  return support::ParseResponse(raw);
}

Run& Run::Get() {
  // The static is initialised once, even with concurrent first calls. If the lambda throws, the
  // next call tries again.
  static Run run = [] {
    Run r;
    const char* dir = std::getenv("QUIZ_CLUSTER_RUN");
    if (!dir || !*dir) throw std::runtime_error("QUIZ_CLUSTER_RUN is not set");
    r.dir_ = dir;
    std::istringstream env(ReadFile(r.dir_ + "/cluster.env"));
    std::string line;
    while (std::getline(env, line)) {
      // Splits at the first '=', so a value may contain more of them; lines without one are
      // skipped.
      auto eq = line.find('=');
      if (eq != std::string::npos) r.settings_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (r.settings_.empty()) throw std::runtime_error("no cluster run in " + r.dir_);
    return r;
  }();
  return run;
}

void Run::EnterHub() const {
  std::string path = "/run/netns/" + Setting("CLUSTER_NAME") + "-hub";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // setns() moves only the calling thread. Threads and child processes created afterwards inherit
  // the namespace; threads that already run stay where they were.
  if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + path);
  ::close(fd);
}

std::string Run::Setting(const std::string& key) const {
  auto it = settings_.find(key);
  if (it == settings_.end()) throw std::runtime_error("cluster.env has no " + key);
  return it->second;
}

std::string Run::Dsn(const std::string& database) const {
  return "tavolen:" + Setting("DB_PASSWORD") + "@tcp(" + Setting("DB_ADDR") + ":3306)/" + database +
         "?charset=utf8&parseTime=True&loc=Local";
}

std::string Run::SigningKey() const { return ReadFile(dir_ + "/signing-key"); }
std::string Run::InstanceLog(int i) const { return ReadFile(dir_ + "/instance" + std::to_string(i) + ".log"); }
std::string Run::NodeLog(int n) const { return ReadFile(dir_ + "/node" + std::to_string(n) + "/error.log"); }

pid_t Run::Pid(const std::string& file) const {
  std::string text = Trimmed(ReadFile(dir_ + "/" + file));
  // An absent or empty file gives -1, while text that isn't a number makes stol throw.
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

std::vector<std::vector<std::string>> Run::Query(int n, const std::string& sql, const std::string& db) const {
  MYSQL* conn = mysql_init(nullptr);
  std::string socket = dir_ + "/node" + std::to_string(n) + "/mysqld.sock";
  // Seconds; a node that hangs makes the query fail rather than block the test.
  unsigned timeout = 10;
  mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(conn, MYSQL_OPT_READ_TIMEOUT, &timeout);
  // Reads wait until the node has applied every write the cluster committed before them.
  mysql_options(conn, MYSQL_INIT_COMMAND, "SET SESSION wsrep_sync_wait = 1");
  if (!mysql_real_connect(conn, nullptr, "root", nullptr, db.c_str(), 0, socket.c_str(), 0) ||
      mysql_real_query(conn, sql.data(), sql.size()) != 0) {
    // The message belongs to the connection, so it is copied before mysql_close() frees it.
    std::string err = mysql_error(conn);
    mysql_close(conn);
    throw std::runtime_error("node " + std::to_string(n) + ": " + err + " in: " + sql);
  }
  std::vector<std::vector<std::string>> rows;
  // Statements without a result set, such as CREATE DATABASE, give a null result here and return
  // no rows.
  if (MYSQL_RES* res = mysql_store_result(conn)) {
    unsigned fields = mysql_num_fields(res);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      // The lengths keep cells with zero bytes whole. SQL NULL becomes "", so callers can't tell
      // it from an empty string.
      unsigned long* lengths = mysql_fetch_lengths(res);
      std::vector<std::string> cells;
      for (unsigned i = 0; i < fields; ++i) cells.emplace_back(row[i] ? std::string(row[i], lengths[i]) : "");
      rows.push_back(std::move(cells));
    }
    mysql_free_result(res);
  }
  mysql_close(conn);
  return rows;
}

std::string Run::Scalar(int n, const std::string& sql, const std::string& db) const {
  auto rows = Query(n, sql, db);
  return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

int Run::Writer() const {
  // Returns the lowest-numbered node with a connection of the service's user. The query itself
  // connects as root and so isn't counted.
  for (int n = 1; n <= kNodes; ++n) {
    try {
      if (std::stoi(Scalar(n, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'tavolen'",
                           "mysql")) > 0)
        return n;
    } catch (const std::exception&) {
      // a node that is down holds nothing
    }
  }
  return 0;
}

namespace {

// Runs a script of deploy/cluster with its arguments; returns its exit status.
int Script(const std::string& script, const std::string& arguments) {
  const char* source = std::getenv("QUIZ_SOURCE_DIR");
  std::string cmd = std::string(source ? source : ".") + "/deploy/cluster/" + script + " " + arguments;
  int status = std::system(cmd.c_str());
  // A script ended by a signal, or a shell that couldn't be started, gives -1, so comparing with 0
  // is enough to detect failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int Run::Node(const std::string& verb, int n) const {
  // The quotes let the run folder contain spaces, but not a single quote. Only standard output is
  // dropped; the script's errors still reach the test log.
  return Script("node.sh", verb + " '" + dir_ + "' " + std::to_string(n) + " >/dev/null");
}

int Run::Proxy(const std::string& verb, int p) const {
  return Script("proxy.sh", verb + " '" + dir_ + "' " + std::to_string(p) + " >/dev/null");
}

int Run::MasterProxy() const {
  const char* source = std::getenv("QUIZ_SOURCE_DIR");
  std::string cmd = std::string(source ? source : ".") + "/deploy/cluster/proxy.sh master '" + dir_ + "'";
  FILE* out = ::popen(cmd.c_str(), "r");
  if (!out) return 0;
  char line[32] = {};
  bool read = std::fgets(line, sizeof line, out) != nullptr;
  ::pclose(out);
  // Output that doesn't start with a number also gives 0, the same as no master.
  return read ? std::atoi(line) : 0;
}

std::string Run::ProxyCommand(int p, const std::string& command) const {
  const std::string path = dir_ + "/proxy" + std::to_string(p) + "/haproxy.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, which the copy below includes.
  if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // A proxy that isn't listening gives "", so a caller can poll while HAProxy restarts.
    return "";
  }
  const std::string line = command + "\n";
  (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  // HAProxy closes the connection after answering a single command, which ends this loop.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

int Run::Backup(const std::string& verb, int n, const std::string& name) const {
  const std::string folder = "'" + dir_ + "/" + name + "'";
  // "prepare" works on the backup folder alone, so neither the run folder nor `n` is passed.
  return Script("backup.sh", verb == "prepare" ? verb + " " + folder
                                                : verb + " '" + dir_ + "' " + std::to_string(n) + " " + folder);
}

std::string Run::File(const std::string& name) const { return ReadFile(dir_ + "/" + name); }

}  // namespace cluster
