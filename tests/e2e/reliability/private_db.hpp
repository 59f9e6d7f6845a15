#pragma once
// A MariaDB of a suite's own, which its tests stop, start, pause and lock.
#include <mysql.h>
#include <sys/types.h>

#include <memory>
#include <string>

namespace reliability {

// A MariaDB started by scripts/localdb.sh in a scratch folder (under TMPDIR),
// with further server arguments when given (LOCALDB_ARGS).
class PrivateDb {
 public:
  explicit PrivateDb(std::string server_args = "");
  ~PrivateDb();
  void Stop();
  void Start();
  unsigned Port() const { return port_; }
  const std::string& Dir() const { return dir_; }
  // The server's process (for SIGSTOP and SIGCONT).
  pid_t Pid() const;

 private:
  // Runs the script and returns the last line it printed.
  std::string Script(const std::string& verb, const std::string& port = "");

  std::string server_args_;
  std::string dir_;
  unsigned port_ = 0;
};

// The suite's private database, started before the first test and removed
// after the last (a GoogleTest environment of the executable that links this).
// While it lives, TestDb and Service::Defaults point at it (QUIZ_TEST_DB_DIR).
PrivateDb& SuiteDb();

// A session of our own on the private database, to hold locks.
class Session {
 public:
  Session(const PrivateDb& db, const std::string& name);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  void Run(const std::string& sql);

 private:
  MYSQL* conn_;
};

}  // namespace reliability
