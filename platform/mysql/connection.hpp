#pragma once
// One Connector/C connection with its cache of server-side prepared statements.
// Not thread-safe: the pool hands it to one caller at a time. Every statement
// uses Connector/C's non-blocking API: a task on an event loop is suspended
// while the socket is not ready, a plain thread waits in poll(). An encrypted
// connection is opened on a thread of its own (see connect.cpp).
#include <mysql.h>

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/fiber/fiber.hpp"
#include "platform/mysql/db.hpp"
#include "platform/mysql/statement_cache.hpp"

namespace mysql::detail {

struct Failure {
  std::string text;        // the error as the callers see it
  bool broken = false;     // the connection is unusable and must be dropped
  unsigned code = 0;       // the server's or client's error number
  bool sent = false;       // the statement was executing: a write may have been applied
  bool timed_out = false;  // a read or write deadline expired
};

// The server rolled the transaction back (deadlock, or a certification conflict
// on a replicated cluster): nothing of it was applied.
inline constexpr unsigned kDeadlockRolledBack = 1213;

// The server refused to prepare a statement for want of resources: too many
// prepared statements on the server (1461, max_prepared_stmt_count), out of
// memory (1037) or out of resources (1041).
inline bool IsOutOfResources(unsigned code) { return code == 1461 || code == 1037 || code == 1041; }

struct Outcome {
  Rows rows;              // empty for statements without a result set, and when streamed
  uint64_t streamed = 0;  // rows handed to the sink of a streamed read
  uint64_t affected = 0;  // rows affected (writes, DDL)
  bool has_result = false;
};

// "Error N (SQLSTATE): message" for server errors, the client's own text for client errors.
std::string FormatError(unsigned code, const char* sqlstate, const char* message);

class Connection {
 public:
  static std::expected<std::unique_ptr<Connection>, Failure> Open(const Config& config,
                                                                  const Timeouts& timeouts,
                                                                  const Tls& tls,
                                                                  unsigned cache_size);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Prepares (or reuses) `sql`, binds `params`, executes and reads every row.
  // `cache` false closes the statement afterwards (one-off statements such as DDL).
  // The connection holds at most `cache_size` prepared statements on the server
  // (one when the cache size is zero); a refusal for want of server resources
  // frees them and prepares once more.
  // With `each`, the rows are fetched from the server one at a time and handed
  // to it instead; when it fails, the rest of the result is discarded and its
  // error is stored in `*stopped`.
  std::expected<Outcome, Failure> Run(std::string_view sql, std::span<const Param> params,
                                      bool cache, const RowSink* each = nullptr,
                                      std::optional<core::Error>* stopped = nullptr);
  // A statement without parameters or result over the text protocol (session settings).
  std::expected<void, Failure> Simple(std::string_view sql);
  std::expected<void, Failure> Ping();
  // Closes every cached statement on the server (no answer is awaited).
  void FreeStatements();
  size_t CachedStatements() const { return cache_.Size(); }
  // False when the server closed or reset an idle connection: its socket is
  // readable although no answer is due. Costs one poll, no round trip.
  bool Alive() const;
  std::string ServerInfo() const;

 private:
  Connection(MYSQL* handle, const Timeouts& limits, unsigned cache_size)
      : handle_(handle),
        encrypted_(mysql_get_ssl_cipher(handle) != nullptr),
        limits_(limits),
        cache_(cache_size) {}
  Failure ConnectionFailure() const;
  // The cached statement for `sql`, or a new one: cached when `cache` and the
  // cache has room for any, otherwise held by `one_off`.
  std::expected<Statement*, Failure> Prepare(std::string_view sql, bool cache,
                                             std::optional<Statement>& one_off);
  std::expected<MYSQL_STMT*, Failure> PrepareOnServer(std::string_view sql);
  std::expected<Outcome, Failure> Execute(std::string_view sql, std::span<const Param> params,
                                          bool cache, const RowSink* each,
                                          std::optional<core::Error>* stopped);
  // Runs one non-blocking call to completion: `start()` begins it, `resume(ready)`
  // continues it with the readiness seen; both return Connector/C's wait status.
  template <class Start, class Resume>
  void Drive(Start start, Resume resume);
  void CloseStatement(MYSQL_STMT* stmt);

  MYSQL* handle_;
  const bool encrypted_;                 // TLS was negotiated when the connection opened
  std::unique_ptr<fiber::Watch> watch_;  // destroyed before the socket closes
  Timeouts limits_;                      // for the waits Connector/C gives no deadline
  bool timed_out_ = false;               // a wait of the current statement hit its deadline
  StatementCache cache_;
};

}  // namespace mysql::detail
