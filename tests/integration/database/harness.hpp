#pragma once
// Shared by the database suites: a pool on a fresh scratch database, a recorder
// of the statements sent, and a capture of standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/mysql/db.hpp"
#include "tests/support/support.hpp"

namespace dbtest {

// A pool on the scratch database `name` (dropped and created anew).
inline std::shared_ptr<mysql::DB> Fresh(const std::string& name, mysql::PoolOptions options = {}) {
  auto config = mysql::ParseDSN(support::TestDb::Recreate(name));
  if (!config) throw std::runtime_error(config.error().message);
  auto db = mysql::DB::Open(*config, options);
  if (!db) throw std::runtime_error(db.error().message);
  return *db;
}

// Every statement text the handle sends, in order.
class Recorder {
 public:
  explicit Recorder(mysql::DB& db) {
    db.SetObserver([this](std::string_view sql) {
      std::lock_guard lock(mu_);
      seen_.emplace_back(sql);
    });
  }
  // The texts seen since the last call.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(seen_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// Redirects standard output into a file until Finish (or destruction).
class CaptureStdout {
 public:
  CaptureStdout() {
    path_ = support::ScratchFile("quiz-stdout");
    fd_ = open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path_);
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(fd_, STDOUT_FILENO);
  }
  ~CaptureStdout() { Finish(); }

  std::string Finish() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
      close(fd_);
      saved_ = -1;
      std::ifstream in(path_);
      std::stringstream text;
      text << in.rdbuf();
      text_ = text.str();
      std::remove(path_.c_str());
    }
    return text_;
  }

 private:
  int fd_ = -1, saved_ = -1;
  std::string path_, text_;
};

// Sets the process's local zone for the values converted after it.
inline void SetZone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

}  // namespace dbtest
