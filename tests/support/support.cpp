/*
 * Starts the service as a child process and gives tests what they need around it: databases,
 * scratch files, ports, metrics and accounts. A usual run takes Service::Defaults, which recreates
 * a database, and passes the options to Service, which forks, waits for the port and keeps the
 * output in files that the output methods read again on each call. TestDb opens a connection per
 * call, while TestDbSession keeps one. The database's port is looked up in a file each time, so a
 * changed QUIZ_TEST_DB_DIR takes effect at once.
 */
#include "tests/support/support.hpp"

#include <fcntl.h>
#include <mysql.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace support {
namespace {

// A variable that is set but empty gives the empty text, not the fallback.
std::string EnvOr(const char* name, const std::string& fallback = "") {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

// A file that cannot be opened gives an empty string instead of an error, unlike ReadText;
// TestDb::Port takes that as a server that is not running.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A root-less connection as `tavolen`; `db` may be empty.
MYSQL* Connect(const std::string& db) {
  MYSQL* conn = mysql_init(nullptr);
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(conn, MYSQL_OPT_PROTOCOL, &protocol);
  if (!mysql_real_connect(conn, "127.0.0.1", "tavolen", nullptr, db.empty() ? nullptr : db.c_str(),
                          TestDb::Port(), nullptr, 0)) {
    std::string err = mysql_error(conn);
    mysql_close(conn);
    throw std::runtime_error("test database: " + err);
  }
  mysql_set_character_set(conn, "utf8mb4");
  return conn;
}

// Closes the connection before it throws, so callers close it only on success and must not touch
// it after a failure.
void Run(MYSQL* conn, const std::string& sql) {
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0) {
    std::string err = mysql_error(conn);
    mysql_close(conn);
    throw std::runtime_error("test database: " + err + " in: " + sql);
  }
}

}  // namespace

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ScratchDir(const std::string& name) {
  std::string path = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's, so `path` is the real folder afterwards.
  if (!::mkdtemp(path.data())) throw std::runtime_error("mkdtemp " + path + ": " + std::strerror(errno));
  return path;
}

std::string ScratchFile(const std::string& name) {
  std::string path = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  // mkstemp creates the file as well as naming it, so no other process can take the name in
  // between.
  int fd = ::mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp " + path + ": " + std::strerror(errno));
  ::close(fd);
  return path;
}

std::string WithoutSlowEntries(const std::string& output) {
  // An entry of the database log starts with "\r\n" and spans two lines; a slow
  // one names the threshold on its first line.
  std::string kept;
  // Everything before `at` has been kept or dropped. "a\r\nSLOW SQL >= 200ms\nq\nb" becomes "ab":
  // the text before the entry stays, the entry goes through its second newline, and the rest is
  // appended at the end.
  size_t at = 0;
  while (at < output.size()) {
    size_t entry = output.find("\r\n", at);
    if (entry == std::string::npos) break;
    size_t first_end = output.find('\n', entry + 2);
    size_t second_end = first_end == std::string::npos ? first_end : output.find('\n', first_end + 1);
    // An entry cut off before its second line ends is kept whole by the append after the loop.
    if (second_end == std::string::npos) break;
    kept.append(output, at, entry - at);
    // The view starts at the entry's "\r\n" and ends before the newline of its first line, so a
    // threshold text in the second line does not count.
    const std::string_view first(output.data() + entry, first_end - entry);
    if (first.find("SLOW SQL >= ") == std::string_view::npos) kept.append(output, entry, second_end + 1 - entry);
    at = second_end + 1;
  }
  kept.append(output, at);
  return kept;
}

unsigned TestDb::Port() {
  std::string dir = EnvOr("QUIZ_TEST_DB_DIR");
  if (dir.empty()) throw std::runtime_error("QUIZ_TEST_DB_DIR is not set");
  std::string port = ReadFile(dir + "/port");
  if (port.empty()) throw std::runtime_error("the test database is not running (no port file)");
  return static_cast<unsigned>(std::stoul(port));
}

std::string TestDb::Dsn(const std::string& name) {
  return "tavolen@tcp(127.0.0.1:" + std::to_string(Port()) + ")/" + name +
         "?charset=utf8&parseTime=True&loc=Local";
}

// Connects without choosing a database, since `name` may not exist yet.
std::string TestDb::Recreate(const std::string& name) {
  MYSQL* conn = Connect("");
  Run(conn, "DROP DATABASE IF EXISTS `" + name + "`");
  Run(conn, "CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4");
  mysql_close(conn);
  return Dsn(name);
}

void TestDb::Exec(const std::string& name, const std::string& sql) {
  MYSQL* conn = Connect(name);
  Run(conn, sql);
  mysql_close(conn);
}

std::string TestDb::Scalar(const std::string& name, const std::string& sql) {
  MYSQL* conn = Connect(name);
  Run(conn, sql);
  std::string value;
  // A statement that returns no rows set has no result here, and the value stays empty.
  if (MYSQL_RES* res = mysql_store_result(conn)) {
    if (MYSQL_ROW row = mysql_fetch_row(res); row && row[0]) value = row[0];
    mysql_free_result(res);
  }
  mysql_close(conn);
  return value;
}

TestDbSession::TestDbSession(const std::string& name) : conn_(Connect(name)) {}

TestDbSession::~TestDbSession() { mysql_close(conn_); }

// A failure leaves the connection open, because the destructor closes it; the session can go on
// after a failed statement.
void TestDbSession::Run(const std::string& sql) {
  if (mysql_real_query(conn_, sql.data(), sql.size()) != 0)
    throw std::runtime_error("test database: " + std::string(mysql_error(conn_)) + " in: " + sql);
  // The result is fetched even though nobody reads it, or the next statement would be refused as
  // out of order.
  if (MYSQL_RES* res = mysql_store_result(conn_)) mysql_free_result(res);
}

bool PortOpen(unsigned port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return open;
}

// Tries random ports by binding them and releases the one that worked, so the port is free only at
// the time of the return.
unsigned FreePort() {
  // Stays 0 when the range cannot be read, which leads to the kernel's choice below.
  unsigned low = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  std::random_device random;
  // With low at 32768 the choice is 10000 to 32767. The other branch only keeps the bounds in
  // order, as the distribution requires; its value is not used.
  std::uniform_int_distribution<unsigned> below(10000, low > 11000 ? low - 1 : 10000);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A range too small to choose from leaves the choice to the kernel.
    const unsigned port = low > 11000 ? below(random) : 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // getsockname matters for port 0, where only the bound socket knows the number chosen.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    if (bound) return ntohs(addr.sin_port);
  }
  throw std::runtime_error("no free port below the ephemeral range");
}

std::optional<double> MetricValue(const std::string& exposition, const std::string& series) {
  std::istringstream lines(exposition);
  std::string line;
  while (std::getline(lines, line)) {
    // "<name>{<labels>} <value>": comments start with '#'.
    if (line.empty() || line.front() == '#') continue;
    // The last space is taken because label values may contain spaces themselves.
    const size_t space = line.rfind(' ');
    // The whole text before the value has to match, so `quiz_db` does not find
    // `quiz_db_connections`.
    if (space == std::string::npos || line.compare(0, space, series) != 0) continue;
    return std::stod(line.substr(space + 1));
  }
  return std::nullopt;
}

// Drops an existing database of that name, so call it once per test and not again before a restart
// that should keep the data.
ServiceOptions Service::Defaults(const std::string& db_name) {
  ServiceOptions options;
  options.env["DATABASE_DSN"] = TestDb::Recreate(db_name);
  options.env["TOKEN_SIGNING_KEY"] = kTestKey;
  return options;
}

// Prepares arguments, environment and paths before the fork, so the child has only system calls
// left to make before execve. The parent returns at once or waits for port 3030, as the options
// say.
Service::Service(ServiceOptions options) {
  std::string binary = EnvOr("QUIZ_BINARY");
  if (binary.empty()) throw std::runtime_error("QUIZ_BINARY is not set");
  dir_ = ScratchDir("quiz-service");

  std::map<std::string, std::string> env = {{"PATH", EnvOr("PATH", "/usr/bin:/bin")},
                                            {"HOME", EnvOr("HOME", std::filesystem::temp_directory_path())},
                                            {"TZ", EnvOr("TZ", "UTC")}};
  // The options come last and so may replace PATH, HOME and TZ. Other variables of the test
  // process do not reach the service.
  for (auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_text;
  for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // The pointers refer into env_text, so they are taken only once it is complete; growing it could
  // move the strings. The same holds for args and argv, and both lists end in a null pointer for
  // execve.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {binary};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // The child never returns into the test code: it becomes the service or leaves through _exit,
  // which skips the test process's exit handlers and buffered output. Status 126 means the file
  // limit failed, 127 that the binary did not start.
  if (pid_ == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(options.stdout_fd >= 0 ? options.stdout_fd : o, 1);
    ::dup2(e, 2);
    // Set after the output files are open and just before execve, which keeps the limit for the
    // service.
    if (options.file_limit > 0) {
      const rlimit limit{static_cast<rlim_t>(options.file_limit),
                         static_cast<rlim_t>(options.file_limit)};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (options.wait_ready) {
    // 600 rounds of 25 ms give the service about 15 seconds.
    for (int i = 0; i < 600; ++i) {
      if (PortOpen(3030)) return;
      // A zero timeout polls once, so a service that died early ends the wait at once.
      if (Wait(std::chrono::milliseconds(0))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // A constructor that throws runs no destructor: the process goes here, or it
    // would hold port 3030 for the tests after this one.
    const std::string failure = "service did not start listening; stderr: " + Stderr() + " stdout: " + Stdout();
    Stop();
    // The files can go now, since `failure` already holds their text.
    RemoveScratch();
    throw std::runtime_error(failure);
  }
}

Service::~Service() {
  Stop();
  RemoveScratch();
}

void Service::RemoveScratch() {
  if (dir_.empty()) return;
  std::remove((dir_ + "/stdout").c_str());
  std::remove((dir_ + "/stderr").c_str());
  ::rmdir(dir_.c_str());
}

// Polls waitpid and keeps the status, because a process can be reaped only once; later calls
// return the kept value.
std::optional<int> Service::Wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A death by signal is told apart by adding 128, as shells do: SIGTERM, 15, gives 143 and
      // SIGKILL, 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // Checked after waitpid, so even a timeout of zero looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Service::Stop() {
  // After reaping, the kernel may give the pid to another process, which must not get the signal.
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGTERM);
  // Five seconds for an orderly shutdown, then SIGKILL, which the process cannot catch; the second
  // Wait reaps it.
  if (!Wait(std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
  }
}

std::string Service::Stdout() const { return ReadFile(dir_ + "/stdout"); }
std::string Service::Stderr() const { return ReadFile(dir_ + "/stderr"); }

bool Service::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Stdout().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look for text that arrived during the last sleep; it is also the only look when the
  // timeout is zero.
  return Stdout().find(text) != std::string::npos;
}

namespace {

long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The field has to start the line and includes its colon. stol skips the blanks and stops at
    // the unit: "VmRSS:  5120 kB" gives 5120.
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  // An ended process that is not yet reaped still has a status file, but without memory lines, so
  // it gives 0 as well.
  return 0;
}

}  // namespace

long Service::PeakRssKiB() const { return StatusKiB(pid_, "VmHWM:"); }
long Service::RssKiB() const { return StatusKiB(pid_, "VmRSS:"); }

bool Service::ResetPeakRss() const {
  std::ofstream out("/proc/" + std::to_string(pid_) + "/clear_refs");
  out << "5";
  // The write reaches the kernel only here, so a refusal shows in the stream's state just after.
  out.flush();
  return static_cast<bool>(out);
}

Account Register(const std::string& username, const std::string& password, const std::string& name) {
  // Building the body as JSON escapes quotes and other special characters in the arguments.
  boost::json::object req{{"username", username}, {"password", password}, {"name", name}};
  Response res = Request("POST", "/auth/register", {{"Content-Type", "application/json"}},
                         boost::json::serialize(req));
  if (res.status != 200) throw std::runtime_error("register failed: " + res.body);
  // A copy of the parsed document, so the lookups below do not depend on the temporary value.
  auto doc = res.Json().as_object();
  Account a;
  a.id = doc["user"].as_object()["id"].as_string().c_str();
  a.username = username;
  a.token = doc["token"].as_string().c_str();
  a.refresh_token = doc["refresh_token"].as_string().c_str();
  return a;
}

Listener::Listener(unsigned fixed_port, uint32_t ip) {
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(fixed_port));
  addr.sin_addr.s_addr = htonl(ip);
  // A failed expectation marks the test as failed but does not stop the constructor.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  EXPECT_EQ(::listen(fd, 16), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // With port 0 the number is known only after the bind, so it is read back from the socket.
  port = ntohs(addr.sin_port);
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
}

Listener::~Listener() { ::close(fd); }

bool Listener::SomeoneConnected() const {
  // The socket is non-blocking, so accept returns -1 at once when nobody waits. Each call takes
  // one connection, so two waiting clients give true twice.
  int c = ::accept(fd, nullptr, nullptr);
  if (c >= 0) ::close(c);
  return c >= 0;
}

}  // namespace support
