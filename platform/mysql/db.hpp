#pragma once
// MySQL/MariaDB access on Connector/C: a bounded pool of connections opened on
// demand, server-side prepared statements cached per connection, one place
// through which every statement passes (timing, the database log, observers).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/error.hpp"
#include "platform/time/time.hpp"

namespace mysql {

// A bound value. Time values are sent as the local wall clock (loc=Local).
using Param = std::variant<std::nullptr_t, int64_t, std::string, timeutil::Time>;

// Parsed connection string: user[:password]@tcp(host:port)/database?name=value&...
struct Config {
  std::string user;
  std::string password;
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string database;
  std::map<std::string, std::string> params;  // charset, parseTime, loc, ...
  // Not part of the string: the CA bundle (a PEM file, or a directory of hashed
  // certificates such as /etc/ssl/certs) that verifies the server under
  // tls=true; empty: the system trust store.
  std::string tls_ca;
};
core::Result<Config> ParseDSN(std::string_view dsn);

// Deadlines of the database round trips, from the connection string's
// parameters `timeout` (connect), `readTimeout`, `writeTimeout` and
// `poolTimeout` (waiting for a free pool connection), in the forms "30s",
// "1m30s", "500ms". Connector/C counts its deadlines in whole seconds, so
// those three are rounded up. An expired deadline fails the statement like any
// database error and the connection is dropped.
struct Timeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds read{60'000};
  std::chrono::milliseconds write{60'000};
  std::chrono::milliseconds pool_wait{60'000};
};
core::Result<Timeouts> TimeoutsOf(const Config& config);

// Encryption of the connections, from the connection string's parameter `tls`:
//   true         encrypt, and verify the server's certificate (chain and host
//                name) against Config::tls_ca or the system trust store
//   skip-verify  encrypt without verifying the server; a server that offers no
//                encryption is refused
//   preferred    encrypt when the server offers it, verify nothing
//   false        (as without the parameter) never encrypt
struct Tls {
  enum Mode : uint8_t { kOff, kPreferred, kSkipVerify, kVerify };
  Mode mode = kOff;
  std::string ca;  // kVerify only; empty: the system trust store
  bool ca_is_directory = false;
};
// Fails on an unknown value and on a CA bundle that cannot be read.
core::Result<Tls> TlsOf(const Config& config);

struct PoolOptions {
  unsigned max_open = 64;  // connections open at once at most
  unsigned max_idle = 64;  // idle connections kept
  // Prepared statements kept per connection. The server holds at most
  // max_open × statement_cache of this pool's statements (2,048 by default;
  // MariaDB's max_prepared_stmt_count is 16,382 for all its clients).
  unsigned statement_cache = 32;
  // Statements slower than this are logged as slow; zero turns that entry off.
  std::chrono::milliseconds slow_threshold{200};
  // Called after every statement a caller issued, with its duration and
  // whether it failed in the database or its connection (a single-record read
  // that found nothing is no failure). Runs on the caller's thread: keep it cheap.
  std::function<void(std::chrono::nanoseconds elapsed, bool failed)> on_statement;
};

// The pool's connections now.
struct PoolFigures {
  int64_t open = 0;  // idle + in use
  int64_t idle = 0;
  int64_t in_use = 0;
  int64_t waiters = 0;  // callers waiting for a connection
};

// One row of a result, read by column name (case-insensitive, as MySQL compares
// column names). NULL and absent columns read as the empty value. Cells keep
// the type they had in the binary protocol: signed or unsigned integers, text,
// or a DATETIME as the wall clock the server stored.
class Row {
 public:
  using Cell = std::variant<std::monostate, int64_t, uint64_t, std::string, timeutil::Civil>;

  Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Cell> cells);
  std::string Text(std::string_view column) const;
  int64_t Int(std::string_view column) const;
  timeutil::Time Time(
      std::string_view column) const;  // local zone; NULL or the zero date: zero time
  std::optional<std::string> Nullable(std::string_view column) const;
  bool Has(std::string_view column) const;
  // The position of the cell that the accessors above read for `column`, if any.
  std::optional<size_t> IndexOf(std::string_view column) const;
  // The cells by position, read as the accessors above read them; a position
  // past the end reads as a missing column.
  int64_t IntAt(size_t index) const;
  std::string TextAt(size_t index) const;
  timeutil::Time TimeAt(size_t index) const;
  std::optional<std::string> NullableAt(size_t index) const;
  // The same, moving a text cell's string out instead of copying it (the cell
  // is left an empty text): for a row that is read once and dropped.
  std::string TakeTextAt(size_t index);
  std::optional<std::string> TakeNullableAt(size_t index);
  // The column names, shared by every row of a result: whoever reads many rows
  // can look the positions up once per list of names.
  const std::shared_ptr<const std::vector<std::string>>& Columns() const { return columns_; }

 private:
  const Cell* Find(std::string_view column) const;
  const Cell* At(size_t index) const { return index < cells_.size() ? &cells_[index] : nullptr; }
  static std::string TextIn(const Cell* cell);
  static timeutil::Time TimeIn(const Cell* cell);
  static std::optional<std::string> NullableIn(const Cell* cell);
  static int64_t AsInt(const Cell* cell);
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Cell> cells_;
};

using Rows = std::vector<Row>;

// A read that finds the row an INSERT creates, by its primary key.
struct KeyCheck {
  std::string sql;  // "SELECT `id` FROM `t` WHERE `id` = ?"
  std::vector<Param> params;
};

// How a write whose connection broke while it ran (it may have been applied)
// is settled on a fresh connection before its caller hears of it.
struct Settle {
  // An INSERT: `key` finds its row by primary key; the INSERT is sent again
  // only when the row is absent.
  static Settle ByKey(KeyCheck key) { return Settle{std::move(key)}; }
  // A write that leaves the same rows when applied twice (an UPDATE that sets
  // bound values, a DELETE by key) is sent again as it is; a DELETE that then
  // finds nothing was applied by the first attempt.
  static Settle BySendingAgain() { return Settle{std::nullopt}; }

  std::optional<KeyCheck> key;
};

// Takes each row of a streamed read in turn; a failure stops the read.
using RowSink = std::function<core::Result<void>(const Row&)>;

// What the repositories use: the statements, and which server answers them
// (for the statement forms that differ between servers).
class Statements {
 public:
  virtual ~Statements() = default;

  // A read; returns every row. A read whose connection broke, or whose
  // connect failed, runs once more on a fresh connection.
  virtual core::Result<Rows> Query(
      std::string_view sql, std::span<const Param> params,
      std::source_location where = std::source_location::current()) = 0;
  // A read whose rows are handed to `each` as they arrive from the server,
  // none of them kept: the memory the result costs is what the caller keeps.
  // Returns the number of rows handed over; a failure of `each` ends the read
  // (the rest of the result is discarded) and is returned unchanged.
  virtual core::Result<uint64_t> QueryEach(
      std::string_view sql, std::span<const Param> params, const RowSink& each,
      std::source_location where = std::source_location::current()) = 0;
  // A single-record read: the first row, or the error "record not found" (logged like any failure).
  virtual core::Result<Row> First(std::string_view sql, std::span<const Param> params,
                                  std::source_location where = std::source_location::current()) = 0;
  // A count: the first column of the first row.
  virtual core::Result<int64_t> Count(
      std::string_view sql, std::span<const Param> params,
      std::source_location where = std::source_location::current()) = 0;
  // A write in a transaction of its own: committed on success, rolled back on failure
  // (one statement in autocommit mode). Returns the number of rows affected.
  // One that the server rolled back (1213), or whose connection broke before
  // it ran, runs once more; one whose connection broke while it ran fails as
  // of unknown outcome.
  virtual core::Result<uint64_t> Write(
      std::string_view sql, std::span<const Param> params,
      std::source_location where = std::source_location::current()) = 0;
  // The same, except that a write whose connection broke while it ran is
  // settled as `settle` says before the caller hears of it.
  virtual core::Result<uint64_t> Write(
      std::string_view sql, std::span<const Param> params, const Settle& settle,
      std::source_location where = std::source_location::current()) = 0;
  // A statement outside any transaction (schema changes); returns rows affected.
  virtual core::Result<uint64_t> Exec(
      std::string_view sql, std::span<const Param> params,
      std::source_location where = std::source_location::current()) = 0;

  virtual const std::string& ServerVersion() const = 0;  // after the first statement
  virtual bool IsMariaDB() const = 0;
};

// The pool as a whole: the statements, plus what start-up, the readiness probe
// and the tests need.
class DB : public Statements {
 public:
  // Prepares the pool; opens no connection.
  static core::Result<std::shared_ptr<DB>> Open(const Config& config, PoolOptions options = {});

  // A read that bypasses the database log and the statement cache (start-up checks such as
  // "SELECT VERSION()", whose failure is reported as a failed opening instead).
  virtual core::Result<Rows> Probe(std::string_view sql, std::span<const Param> params = {}) = 0;

  virtual core::Result<void> Ping() = 0;
  virtual const Config& Settings() const = 0;
  virtual PoolFigures Figures() const = 0;

  // Test hook: called with the text of every statement the callers issue, before it is sent
  // (connection set-up is not reported). Set it before use.
  virtual void SetObserver(std::function<void(std::string_view sql)> observer) = 0;
};

}  // namespace mysql
