#pragma once
// A MariaDB of a suite's own, started by scripts/localdb.sh in a scratch folder
// (under TMPDIR), for tests that stop and start their database. While it
// lives, TestDb and Service::Defaults point at it (QUIZ_TEST_DB_DIR).
#include <string>

namespace support {

class PrivateDb {
 public:
  PrivateDb();
  ~PrivateDb();
  PrivateDb(const PrivateDb&) = delete;
  PrivateDb& operator=(const PrivateDb&) = delete;

  void Stop();
  void Start();  // on the same port
  unsigned Port() const { return port_; }

 private:
  // Runs the script and returns the last line it printed.
  std::string Script(const std::string& verb, const std::string& port = "");

  std::string dir_;
  unsigned port_ = 0;
};

}  // namespace support
