#include "internal/database/database.hpp"

#include <cstdlib>

#include "platform/console/console.hpp"
#include "platform/mysql/log.hpp"

namespace database {

std::shared_ptr<mysql::DB> DB;

namespace {

// The opening failed: log entry on standard output, the error on standard
// error, exit status 2. Both are written before the call returns (the start-up
// thread does not hold its lines), so nothing is lost.
[[noreturn]] void FailOpening(const core::Error& error,
                              std::source_location where = std::source_location::current()) {
  mysql::LogOpenFailure(error.message, where);
  console::RawErr(error.message + "\n");
  std::_Exit(2);
}

}  // namespace

std::shared_ptr<mysql::DB> ConnectDB(std::string_view dsn, const std::string& tls_ca,
                                     mysql::PoolOptions options) {
  auto config = mysql::ParseDSN(dsn);
  if (!config) FailOpening(config.error());
  config->tls_ca = tls_ca;
  auto db = mysql::DB::Open(*config, std::move(options));
  if (!db) FailOpening(db.error());
  // Opens the first connection; the handle learns the server's flavour and
  // version from it (JSON parameters on MariaDB, datetime precision on old servers).
  auto version = (*db)->Probe("SELECT VERSION()");
  if (!version) FailOpening(version.error());
  if (auto ping = (*db)->Ping(); !ping) FailOpening(ping.error());
  return *db;
}

void Init(std::string_view dsn, const std::string& tls_ca, mysql::PoolOptions options) {
  DB = ConnectDB(dsn, tls_ca, std::move(options));
}

}  // namespace database
