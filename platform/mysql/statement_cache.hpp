#pragma once
// A connection's prepared statements by text, least recently used last. It only
// keeps the handles; closing them (a round trip) is the connection's part.
#include <mysql.h>

#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mysql::detail {

class StatementCache {
 public:
  explicit StatementCache(unsigned capacity) : capacity_(capacity) {}

  unsigned Capacity() const { return capacity_; }
  size_t Size() const { return lru_.size(); }
  bool Full() const { return lru_.size() >= capacity_; }

  // The statement prepared for `sql`, now the most recently used; null when none.
  MYSQL_STMT* Find(std::string_view sql) {
    auto it = index_.find(sql);
    if (it == index_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->second;
  }

  // Keeps `stmt` for `sql`; the caller has made room (see TakeOldest).
  void Add(std::string_view sql, MYSQL_STMT* stmt) {
    lru_.emplace_front(std::string(sql), stmt);
    index_.emplace(lru_.front().first, lru_.begin());
  }

  // Removes and returns the least recently used statement (the cache is not empty).
  MYSQL_STMT* TakeOldest() {
    MYSQL_STMT* stmt = lru_.back().second;
    index_.erase(lru_.back().first);
    lru_.pop_back();
    return stmt;
  }

  // Removes and returns every statement.
  std::vector<MYSQL_STMT*> TakeAll() {
    std::vector<MYSQL_STMT*> all;
    all.reserve(lru_.size());
    for (auto& entry : lru_) all.push_back(entry.second);
    index_.clear();
    lru_.clear();
    return all;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Lru = std::list<std::pair<std::string, MYSQL_STMT*>>;  // most recently used first

  unsigned capacity_;
  Lru lru_;
  std::unordered_map<std::string, Lru::iterator, Hash, std::equal_to<>> index_;
};

}  // namespace mysql::detail
