#include "internal/repositories/newest_pages.hpp"

#include "internal/models/row_count.hpp"

namespace repositories::detail {

std::optional<std::pair<int64_t, Bookmark>> Bookmarks::Before(int64_t position,
                                                              int64_t reach) const {
  std::lock_guard lock(mu_);
  auto after = marks_.upper_bound(position);
  if (after == marks_.begin()) return std::nullopt;
  auto at = std::prev(after);
  if (position - at->first > reach) return std::nullopt;
  return *at;
}

void Bookmarks::Remember(int64_t position, Bookmark mark) {
  std::lock_guard lock(mu_);
  if (version_ && mark.version < *version_) return;
  if (!version_ || mark.version > *version_ || marks_.size() >= kCapacity) marks_.clear();
  version_ = mark.version;
  marks_.insert_or_assign(position, std::move(mark));
}

NewestPages::NewestPages(std::string table) : table_("`" + table + "`") {
  auto sum = [&](std::string_view column) {
    return "(SELECT CAST(COALESCE(SUM(`" + std::string(column) + "`), 0) AS SIGNED) FROM `" +
           std::string(models::kRowCountTable) + "` WHERE `table_name` = '" + table + "')";
  };
  select_ = "SELECT " + table_ + ".*, " + sum("changes") + " AS `list_version` FROM " + table_;
  rows_ = sum("n");
  order_ = " ORDER BY " + table_ + ".created_at DESC, " + table_ + ".id DESC";
}

// From the bookmarked row on: rows without a creation time come last.
std::string NewestPages::AfterBookmarkSQL(int64_t limit, int64_t skip) const {
  std::string index = "idx_" + table_.substr(1, table_.size() - 2) + "_created_at";
  std::string sql = select_ + " FORCE INDEX (`" + index + "`) WHERE " + table_ +
                    ".created_at IS NULL OR " + table_ + ".created_at < ? OR (" + table_ +
                    ".created_at = ? AND " + table_ + ".id <= ?)" + order_ + " LIMIT " +
                    std::to_string(limit);
  if (skip > 0) sql += " OFFSET " + std::to_string(skip);
  return sql;
}

// The ids of the page from the created_at index alone, then their rows. A page
// past the end (the rows counted in the same snapshot are no more than the
// offset) reads no index at all.
std::string NewestPages::DeferredJoinSQL(int64_t limit, int64_t offset) const {
  return select_ + " JOIN (SELECT `id` FROM " + table_ + " WHERE " + rows_ + " > " +
         std::to_string(offset) + " ORDER BY created_at DESC, id DESC LIMIT " +
         std::to_string(limit) + " OFFSET " + std::to_string(offset) + ") AS `page` USING (`id`)" +
         order_;
}

std::optional<core::Result<mysql::Rows>> NewestPages::Read(mysql::Statements& db, int64_t page,
                                                           int64_t limit) {
  int64_t before = 0, offset = 0;
  if (limit <= 0 || __builtin_sub_overflow(page, int64_t{1}, &before) ||
      __builtin_mul_overflow(before, limit, &offset) || offset <= 0)
    return std::nullopt;
  return ReadAt(db, offset, limit);
}

core::Result<mysql::Rows> NewestPages::ReadAt(mysql::Statements& db, int64_t offset,
                                              int64_t limit) {
  if (auto mark = marks_.Before(offset, kReach)) {
    const Bookmark& at = mark->second;
    auto rows = db.Query(AfterBookmarkSQL(limit, offset - mark->first),
                         std::vector<mysql::Param>{at.created_at, at.created_at, at.id});
    if (!rows) return rows;
    // No row carries the version past the end of the list; the join answers that.
    if (!rows->empty() && rows->front().Int("list_version") == at.version) {
      Remember(offset, *rows);
      return rows;
    }
  }
  auto rows = db.Query(DeferredJoinSQL(limit, offset), std::vector<mysql::Param>{});
  if (rows) Remember(offset, *rows);
  return rows;
}

// The first and the last row of a page: the same page again starts at the
// first, the next one right after the last.
void NewestPages::Remember(int64_t offset, const mysql::Rows& rows) {
  if (rows.empty()) return;
  const int64_t version = rows.front().Int("list_version");
  for (size_t i : {size_t{0}, rows.size() - 1}) {
    // The condition after a bookmark compares creation times: not NULL, not the
    // zero date. And ids as stored: a character the connection's utf8 cannot
    // carry arrives as "?", which would compare as another id.
    auto created_at = rows[i].Nullable("created_at");
    std::string id = rows[i].Text("id");
    if (!created_at || created_at->starts_with("0000") || id.find('?') != std::string::npos)
      continue;
    marks_.Remember(offset + static_cast<int64_t>(i),
                    Bookmark{*created_at, std::move(id), version});
  }
}

}  // namespace repositories::detail
