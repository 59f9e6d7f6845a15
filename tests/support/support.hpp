#pragma once
// Test support for suites that run the real binary against the test database
// (the HTTP client is tests/support/http.hpp).
#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/http.hpp"

struct st_mysql;  // MYSQL of Connector/C

namespace support {

// The throwaway MariaDB that the CTest fixture "db" started (QUIZ_TEST_DB_DIR).
class TestDb {
 public:
  static unsigned Port();
  // Drops and creates database `name` (utf8mb4); returns its connection string.
  static std::string Recreate(const std::string& name);
  static std::string Dsn(const std::string& name);
  // Runs a statement in database `name`; throws on failure.
  static void Exec(const std::string& name, const std::string& sql);
  // First column of the first row (empty when no row or NULL); throws on failure.
  static std::string Scalar(const std::string& name, const std::string& sql);
};

// A connection of the test's own to database `name` of the test database, for
// statements that must share a session (a transaction holding a row lock).
class TestDbSession {
 public:
  explicit TestDbSession(const std::string& name);
  ~TestDbSession();
  TestDbSession(const TestDbSession&) = delete;
  TestDbSession& operator=(const TestDbSession&) = delete;
  // Runs a statement, discarding any result; throws on failure.
  void Run(const std::string& sql);

 private:
  ::st_mysql* conn_;
};

// The whole content of the file at `path`; throws when it cannot be read.
std::string ReadText(const std::string& path);

// A new scratch folder, or an empty file, named `name`-XXXXXX in TMPDIR (the
// system's temporary folder when unset); returns its path, throws on failure.
std::string ScratchDir(const std::string& name);
std::string ScratchFile(const std::string& name);

// Standard output of a database suite without the slow-statement entries of the
// database log, whose presence depends on how fast the server is.
std::string WithoutSlowEntries(const std::string& output);

// A 32-byte signing key for tests.
inline constexpr const char* kTestKey = "test-signing-key-0123456789abcdef";

struct ServiceOptions {
  std::map<std::string, std::string> env;  // added to a minimal environment (PATH, TZ, HOME)
  bool wait_ready = true;                  // wait until port 3030 accepts
  std::vector<std::string> args;
  long file_limit = 0;  // the service's open-file limit (soft and hard); 0: inherited
  int stdout_fd = -1;   // the service's standard output instead of a file (Stdout() reads nothing then)
};

// The service binary (QUIZ_BINARY) as a child process; stdout and stderr go to files.
class Service {
 public:
  explicit Service(ServiceOptions options);
  ~Service();  // stops the process if it still runs
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  pid_t Pid() const { return pid_; }
  // Waits for the process to end; returns its exit status, or nullopt on timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Sends SIGTERM (then SIGKILL) and reaps the process.
  void Stop();
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until standard output contains `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
  // Peak resident set size in KiB (VmHWM), 0 when the process is gone.
  long PeakRssKiB() const;
  // Resident set size in KiB now (VmRSS), 0 when the process is gone.
  long RssKiB() const;
  // Starts the peak over from the resident size now (false when the kernel refuses).
  bool ResetPeakRss() const;

  // A started service using a fresh scratch database `db_name` and the test key.
  static ServiceOptions Defaults(const std::string& db_name);

 private:
  void RemoveScratch();  // the output files and their folder

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string dir_;
};

// True when something accepts connections on 127.0.0.1:port.
bool PortOpen(unsigned port);

// A loopback port that nothing is bound to now, for a server the test starts
// (an admin listener, Prometheus). It lies below the kernel's ephemeral range,
// as scripts/localdb.sh picks the database's port, so that no outgoing
// connection takes it before that server binds it.
unsigned FreePort();

// The value of one series in a Prometheus text exposition, named as written
// there: `quiz_draining`, `quiz_db_connections{state="idle"}`; nullopt when the
// exposition has no such series.
std::optional<double> MetricValue(const std::string& exposition, const std::string& series);

struct Account {
  std::string id;
  std::string username;
  std::string token;
  std::string refresh_token;
};

// A listening TCP socket of the test's own (port 0: a free one), non-blocking;
// closed when it goes out of scope.
struct Listener {
  explicit Listener(unsigned fixed_port = 0, uint32_t ip = INADDR_LOOPBACK);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // Takes one waiting connection, if any, and closes it.
  bool SomeoneConnected() const;

  int fd = -1;
  unsigned port = 0;
};

// Registers `username` with `password` (throws unless 200) and returns the account.
Account Register(const std::string& username, const std::string& password = "secret-pass",
                 const std::string& name = "Tester");

}  // namespace support
