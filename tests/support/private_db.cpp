#include "tests/support/private_db.hpp"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace support {

PrivateDb::PrivateDb() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quiz-private-db-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  port_ = std::stoul(Script("start", "0"));
  ::setenv("QUIZ_TEST_DB_DIR", dir_.c_str(), 1);
}

PrivateDb::~PrivateDb() {
  Stop();
  std::filesystem::remove_all(dir_);
}

void PrivateDb::Stop() { Script("stop"); }
void PrivateDb::Start() { Script("start", std::to_string(port_)); }

std::string PrivateDb::Script(const std::string& verb, const std::string& port) {
  const char* source = std::getenv("QUIZ_SOURCE_DIR");
  std::string cmd = std::string(source ? source : ".") + "/scripts/localdb.sh " + verb + " " + dir_ + " " + port;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + cmd);
  std::string last, line;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe)) {
    line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) last = line;
  }
  if (::pclose(pipe) != 0) throw std::runtime_error(cmd + " failed");
  return last;
}

}  // namespace support
