#pragma once
// A connection's prepared statements by text, least recently used last. It only
// keeps the statements; closing them (a round trip) is the connection's part.
#include <mysql.h>

#include <list>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/mysql/statement.hpp"

namespace mysql::detail {

class StatementCache {
 public:
  explicit StatementCache(unsigned capacity) : capacity_(capacity) {}

  unsigned Capacity() const { return capacity_; }
  size_t Size() const { return lru_.size(); }
  bool Full() const { return lru_.size() >= capacity_; }

  // The statement prepared for `sql`, now the most recently used; null when none.
  // It stays where it is until it leaves the cache.
  Statement* Find(std::string_view sql) {
    auto it = index_.find(sql);
    if (it == index_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, it->second);
    return &it->second->second;
  }

  // Keeps `stmt` for `sql`; the caller has made room (see TakeOldest).
  Statement& Add(std::string_view sql, MYSQL_STMT* stmt) {
    lru_.emplace_front(std::piecewise_construct, std::forward_as_tuple(sql),
                       std::forward_as_tuple(stmt));
    index_.emplace(lru_.front().first, lru_.begin());
    return lru_.front().second;
  }

  // Removes and returns the handle of the least recently used statement (the
  // cache is not empty).
  MYSQL_STMT* TakeOldest() {
    MYSQL_STMT* stmt = lru_.back().second.handle;
    index_.erase(lru_.back().first);
    lru_.pop_back();
    return stmt;
  }

  // Removes and returns the handles of every statement.
  std::vector<MYSQL_STMT*> TakeAll() {
    std::vector<MYSQL_STMT*> all;
    all.reserve(lru_.size());
    for (auto& entry : lru_) all.push_back(entry.second.handle);
    index_.clear();
    lru_.clear();
    return all;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Lru = std::list<std::pair<std::string, Statement>>;  // most recently used first

  unsigned capacity_;
  Lru lru_;
  std::unordered_map<std::string, Lru::iterator, Hash, std::equal_to<>> index_;
};

}  // namespace mysql::detail
