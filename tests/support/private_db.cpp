/*
 * Runs a database server through a shell script and opens client sessions on it. PrivateDb keeps
 * the folder and port of its server, so the server can be stopped and started again in place.
 * Session is one client connection that lasts as long as the object, and with it the locks it
 * holds.
 */
#include "tests/support/private_db.hpp"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "tests/support/support.hpp"

namespace support {

PrivateDb::PrivateDb(std::string server_args) : server_args_(std::move(server_args)) {
  dir_ = ScratchDir("quiz-private-db");
  // The last line the script prints for a start is read as the port, and later starts pass that
  // port back.
  port_ = std::stoul(Script("start", "0"));
}

PrivateDb::~PrivateDb() {
  // The server has to stop before its folder is removed.
  Stop();
  std::filesystem::remove_all(dir_);
}

void PrivateDb::MakeDefault() const { ::setenv("QUIZ_TEST_DB_DIR", dir_.c_str(), 1); }

void PrivateDb::Stop() { Script("stop"); }
void PrivateDb::Start() { Script("start", std::to_string(port_)); }

// Read afresh on each call, since a restart gives the server a new process.
pid_t PrivateDb::Pid() const {
  std::ifstream in(dir_ + "/mysqld.pid");
  pid_t pid = 0;
  in >> pid;
  if (pid <= 0) throw std::runtime_error("no server pid in " + dir_);
  return pid;
}

std::string PrivateDb::Script(const std::string& verb, const std::string& port) {
  const char* source = std::getenv("QUIZ_SOURCE_DIR");
  std::string cmd = "LOCALDB_ARGS='" + server_args_ + "' " + std::string(source ? source : ".") + "/scripts/localdb.sh " +
                    verb + " " + dir_ + " " + port;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + cmd);
  std::string last, line;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe)) {
    line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Earlier output is dropped and empty lines do not count, so trailing blank lines cannot hide
    // the result.
    if (!line.empty()) last = line;
  }
  // pclose waits for the script and returns its status.
  if (::pclose(pipe) != 0) throw std::runtime_error(cmd + " failed");
  return last;
}

Session::Session(const PrivateDb& db, const std::string& name) : Session(db.Port(), name) {}

Session::Session(unsigned port, const std::string& name) : conn_(mysql_init(nullptr)) {
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(conn_, MYSQL_OPT_PROTOCOL, &protocol);
  if (!mysql_real_connect(conn_, "127.0.0.1", "tavolen", nullptr, name.c_str(), port, nullptr, 0)) {
    // The message is copied because closing the connection frees it.
    std::string error = mysql_error(conn_);
    mysql_close(conn_);
    throw std::runtime_error(error);
  }
}

Session::~Session() { mysql_close(conn_); }

void Session::Run(const std::string& sql) {
  if (mysql_query(conn_, sql.c_str()) != 0) throw std::runtime_error(mysql_error(conn_));
  // A result left unfetched would make the next statement on this connection fail.
  if (MYSQL_RES* res = mysql_store_result(conn_)) mysql_free_result(res);
}

}  // namespace support
