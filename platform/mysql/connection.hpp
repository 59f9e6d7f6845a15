#pragma once
// One Connector/C connection with its cache of server-side prepared statements.
// Not thread-safe: the pool hands it to one caller at a time.
#include <mysql.h>

#include <expected>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/mysql/db.hpp"

namespace mysql::detail {

struct Failure {
  std::string text;     // the error as the callers see it
  bool broken = false;  // the connection is unusable and must be dropped
};

struct Outcome {
  Rows rows;              // empty for statements without a result set
  uint64_t affected = 0;  // rows affected (writes, DDL)
  bool has_result = false;
};

// "Error N (SQLSTATE): message" for server errors, the client's own text for client errors.
std::string FormatError(unsigned code, const char* sqlstate, const char* message);

class Connection {
 public:
  static std::expected<std::unique_ptr<Connection>, Failure> Open(const Config& config, unsigned cache_size);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Prepares (or reuses) `sql`, binds `params`, executes and reads every row.
  // `cache` false closes the statement afterwards (one-off statements such as DDL).
  std::expected<Outcome, Failure> Run(std::string_view sql, std::span<const Param> params, bool cache);
  // A statement without parameters or result over the text protocol (transaction control).
  std::expected<void, Failure> Simple(std::string_view sql);
  std::expected<void, Failure> Ping();
  // False when the server closed or reset an idle connection: its socket is
  // readable although no answer is due. Costs one poll, no round trip.
  bool Alive() const;
  std::string ServerInfo() const;

 private:
  Connection(MYSQL* handle, unsigned cache_size) : handle_(handle), cache_size_(cache_size) {}
  Failure ConnectionFailure() const;
  std::expected<MYSQL_STMT*, Failure> Prepare(std::string_view sql, bool cache);

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Lru = std::list<std::pair<std::string, MYSQL_STMT*>>;  // most recently used first

  MYSQL* handle_;
  unsigned cache_size_;
  Lru lru_;
  std::unordered_map<std::string, Lru::iterator, Hash, std::equal_to<>> index_;
};

}  // namespace mysql::detail
