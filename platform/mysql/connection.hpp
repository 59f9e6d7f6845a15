#pragma once
// One Connector/C connection with its cache of server-side prepared statements.
// Not thread-safe: the pool hands it to one caller at a time. Every round trip
// uses Connector/C's non-blocking API: a task on an event loop is suspended
// while the socket is not ready, a plain thread waits in poll().
#include <mysql.h>

#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/fiber/fiber.hpp"
#include "platform/mysql/db.hpp"

namespace mysql::detail {

struct Failure {
  std::string text;     // the error as the callers see it
  bool broken = false;  // the connection is unusable and must be dropped
  unsigned code = 0;    // the server's or client's error number
};

// The server rolled the transaction back (deadlock, or a certification conflict
// on a replicated cluster): nothing of it was applied.
inline constexpr unsigned kDeadlockRolledBack = 1213;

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
  // With `each`, the rows are fetched from the server one at a time and handed
  // to it instead; when it fails, the rest of the result is discarded and its
  // error is stored in `*stopped`.
  std::expected<Outcome, Failure> Run(std::string_view sql, std::span<const Param> params,
                                      bool cache, const RowSink* each = nullptr,
                                      std::optional<core::Error>* stopped = nullptr);
  // A statement without parameters or result over the text protocol (session settings).
  std::expected<void, Failure> Simple(std::string_view sql);
  std::expected<void, Failure> Ping();
  // False when the server closed or reset an idle connection: its socket is
  // readable although no answer is due. Costs one poll, no round trip.
  bool Alive() const;
  std::string ServerInfo() const;
  // The event loop (thread) that used this connection last; the pool prefers to
  // hand it back to the same one, where its socket is registered already.
  const void* home = nullptr;

 private:
  Connection(MYSQL* handle, unsigned cache_size) : handle_(handle), cache_size_(cache_size) {}
  Failure ConnectionFailure() const;
  std::expected<MYSQL_STMT*, Failure> Prepare(std::string_view sql, bool cache);
  // Runs one non-blocking call to completion: `start()` begins it, `resume(ready)`
  // continues it with the readiness seen; both return Connector/C's wait status.
  template <class Start, class Resume>
  void Drive(Start start, Resume resume);
  void CloseStatement(MYSQL_STMT* stmt);

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Lru = std::list<std::pair<std::string, MYSQL_STMT*>>;  // most recently used first

  MYSQL* handle_;
  std::unique_ptr<fiber::Watch> watch_;  // destroyed before the socket closes
  bool wait_here_ = false;               // TLS: waits block the thread (see WaitFor)
  unsigned cache_size_;
  Lru lru_;
  std::unordered_map<std::string, Lru::iterator, Hash, std::equal_to<>> index_;
};

}  // namespace mysql::detail
