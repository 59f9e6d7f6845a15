#pragma once
// The unfiltered pages after the first of a newest-first list (user, program)
// under LIST_SCALE: a page starts at a row this process has seen at its
// position, when the database shows that the order has not changed since;
// otherwise it skips its offset on the created_at index alone.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/error.hpp"
#include "platform/mysql/db.hpp"

namespace repositories::detail {

// A row of the list and the version of the list's order that the statement
// reading it saw: the sum of the table's `changes` in `row_count`, which every
// insert, delete and reordering update raises in its own transaction. Equal
// versions seen by two statements mean the same rows in the same order.
struct Bookmark {
  std::string created_at;  // as the server gave it
  std::string id;
  int64_t version = 0;
};

// The bookmarks of one list by position, all of the newest version seen: a
// newer version makes the older bookmarks useless, and they are dropped.
class Bookmarks {
 public:
  static constexpr size_t kCapacity = 4096;

  // The bookmark nearest before `position` or at it, at most `reach` rows before.
  std::optional<std::pair<int64_t, Bookmark>> Before(int64_t position, int64_t reach) const;
  // Kept unless older than the newest version seen; a full set starts afresh.
  void Remember(int64_t position, Bookmark mark);

 private:
  mutable std::mutex mu_;
  std::optional<int64_t> version_;
  std::map<int64_t, Bookmark> marks_;
};

class NewestPages {
 public:
  // Rows a page may skip after a bookmark rather than on the index.
  static constexpr int64_t kReach = 256;

  explicit NewestPages(std::string table);

  // The page newest first, ties by descending id (the order of the default
  // statement when it reads the index); nullopt for the first page, for a limit
  // of zero or less and for an offset out of range, which the default
  // statement reads (or rejects).
  std::optional<core::Result<mysql::Rows>> Read(mysql::Statements& db, int64_t page, int64_t limit);

 private:
  std::string AfterBookmarkSQL(int64_t limit, int64_t skip) const;
  std::string DeferredJoinSQL(int64_t limit, int64_t offset) const;
  core::Result<mysql::Rows> ReadAt(mysql::Statements& db, int64_t offset, int64_t limit);
  void Remember(int64_t offset, const mysql::Rows& rows);

  std::string table_;   // quoted
  std::string select_;  // the select list: every column and the version
  std::string rows_;    // the table's rows by its counts
  std::string order_;
  Bookmarks marks_;
};

}  // namespace repositories::detail
