#pragma once
// The process-wide database handle and the schema migration.
#include <memory>
#include <string>
#include <string_view>

#include "platform/mysql/db.hpp"

namespace database {

// Opened by Init; never replaced.
extern std::shared_ptr<mysql::DB> DB;

// ConnectDB(dsn, tls_ca, options) stored in DB.
void Init(std::string_view dsn, const std::string& tls_ca = {}, mysql::PoolOptions options = {});

// Parses the connection string, prepares the pool (`tls_ca`: the CA bundle that
// verifies the server under tls=true), asks "SELECT VERSION()",
// adapts to the server version and pings. On failure: the database-log entry
// "failed to initialize database, got error ..." on standard output, the error
// text on standard error, exit status 2.
// `options` (the pool's limits and its statement sink) go to the pool.
std::shared_ptr<mysql::DB> ConnectDB(std::string_view dsn, const std::string& tls_ca = {},
                                     mysql::PoolOptions options = {});

// Writes "AugoMigrate", then creates or extends the tables user, token, program,
// quiz. The first failing statement ends it (it shows in the database log only).
void AutoMigrate();

// LIST_SCALE: creates the table `row_count`, the insert, delete and update
// triggers of the counted tables (user, program) that keep it, and back-fills
// each table's base row once; counts of an earlier shape (without `changes`)
// are brought up to date. Run after AutoMigrate; what exists is kept. The
// triggers stay when the setting is turned off again, so the counts stay exact.
core::Result<void> MigrateRowCounts(mysql::DB& db);

}  // namespace database
