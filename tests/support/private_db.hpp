#pragma once
// A MariaDB of a suite's own, started by scripts/localdb.sh in a scratch folder
// (under TMPDIR) with further server arguments when given (LOCALDB_ARGS), for
// tests that stop, start, pause and lock their database.
#include <mysql.h>
#include <sys/types.h>

#include <string>

namespace support {

class PrivateDb {
 public:
  explicit PrivateDb(std::string server_args = "");
  ~PrivateDb();
  PrivateDb(const PrivateDb&) = delete;
  PrivateDb& operator=(const PrivateDb&) = delete;

  void Stop();
  void Start();  // on the same port
  unsigned Port() const { return port_; }
  const std::string& Dir() const { return dir_; }
  // From now on TestDb and Service::Defaults point at this server (QUIZ_TEST_DB_DIR).
  void MakeDefault() const;
  // The server's process (for SIGSTOP and SIGCONT).
  pid_t Pid() const;

 private:
  // Runs the script and returns the last line it printed.
  std::string Script(const std::string& verb, const std::string& port = "");

  std::string server_args_;
  std::string dir_;
  unsigned port_ = 0;
};

// A session of our own on a private database (or, by port, on any server of
// the tests, such as TestDb's), to hold locks.
class Session {
 public:
  Session(const PrivateDb& db, const std::string& name);
  Session(unsigned port, const std::string& name);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  void Run(const std::string& sql);

 private:
  MYSQL* conn_;
};

}  // namespace support
