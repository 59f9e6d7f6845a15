#pragma once
// Commands of the image suite: podman through podman.sh (QUIZ_PODMAN: the
// wrapper and its private storage), and any other command, with what they print.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/support/private_db.hpp"

namespace image_test {

// Runs `cmd` through the shell and returns its output (standard error too),
// without the trailing newlines; `status` receives the exit status.
inline std::string Run(const std::string& cmd, int* status = nullptr) {
  FILE* pipe = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + cmd);
  std::string out;
  std::array<char, 4096> buf;
  while (size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  int rc = ::pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Runs podman with `args` and returns what it printed.
inline std::string Podman(const std::string& args, int* status = nullptr) {
  const char* podman = std::getenv("QUIZ_PODMAN");
  if (!podman) throw std::runtime_error("QUIZ_PODMAN is not set");
  return Run(std::string(podman) + " " + args, status);
}

// The same, throwing with the output unless podman succeeds.
inline std::string PodmanOk(const std::string& args) {
  int status = 0;
  std::string out = Podman(args, &status);
  if (status != 0) throw std::runtime_error("podman " + args + " failed: " + out);
  return out;
}

// A private MariaDB that containers reach through podman's network gateway: it
// listens on every interface, and the test runs statements on it as root.
class ContainerDb {
 public:
  unsigned Port() const { return db_.Port(); }
  void Sql(const std::string& sql) const {
    int status = 0;
    const std::string out = Run("mariadb --socket=" + db_.Dir() + "/mysqld.sock -uroot -e \"" + sql + "\"", &status);
    if (status != 0) throw std::runtime_error(sql + ": " + out);
  }

 private:
  struct BindEverywhere {
    BindEverywhere() { ::setenv("LOCALDB_BIND", "0.0.0.0", 1); }
    ~BindEverywhere() { ::unsetenv("LOCALDB_BIND"); }
  };
  BindEverywhere bind_;  // while the server starts
  support::PrivateDb db_;
};

}  // namespace image_test
