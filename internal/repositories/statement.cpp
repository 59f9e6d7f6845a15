/*
 * Builds the SQL text and the bound values that the repositories send. Columns gathers
 * placeholders and values side by side, then renders them as an INSERT, an UPDATE or a key check.
 * Table and column names are pasted into the text between backquotes and must come from the code,
 * while values travel as parameters.
 */
#include "internal/repositories/statement.hpp"

#include "internal/models/row_count.hpp"

namespace repositories::detail {

// Page 3 with a limit of 20 gives 2 * 20 = 40, so " LIMIT 20 OFFSET 40". Page 0 gives -20 and no
// OFFSET, the same rows as page 1. A negative limit writes no LIMIT.
core::Result<std::string> PageSuffix(int64_t page, int64_t limit) {
  int64_t before = 0, offset = 0;
  if (__builtin_sub_overflow(page, int64_t{1}, &before) ||
      __builtin_mul_overflow(before, limit, &offset))
    return core::Fail("value out of range");
  std::string suffix;
  if (limit >= 0) suffix += " LIMIT " + std::to_string(limit);
  if (offset > 0) suffix += " OFFSET " + std::to_string(offset);
  return suffix;
}

// SUM over no rows is NULL, which COALESCE turns into 0; the cast makes the decimal sum an
// integer. The string is static so that the returned view stays valid.
std::string_view RowCountTotalSQL() {
  static const std::string sql = "SELECT CAST(COALESCE(SUM(`n`), 0) AS SIGNED) FROM `" +
                                 std::string(models::kRowCountTable) + "` WHERE `table_name` = ?";
  return sql;
}

std::string Contains(const std::string& text) { return "%" + text + "%"; }

std::string FirstSQL(std::string_view table, std::string_view condition) {
  std::string t(table);
  return "SELECT * FROM `" + t + "` WHERE " + std::string(condition) + " ORDER BY `" + t +
         "`.`id` LIMIT 1";
}

Columns& Columns::Value(std::string_view column, mysql::Param value) {
  slots_.emplace_back(std::string(column), "?");
  params_.push_back(std::move(value));
  return *this;
}

// An empty document adds a slot but no value, so slots_ can be longer than params_ and an index
// into one does not fit the other.
Columns& Columns::Json(std::string_view column, const json::Document& document) {
  if (document.Empty()) {
    slots_.emplace_back(std::string(column), "NULL");
    return *this;
  }
  slots_.emplace_back(std::string(column), cast_json_ ? "CAST(? AS JSON)" : "?");
  params_.push_back(std::string(document.Text()));
  return *this;
}

std::string Columns::InsertSQL(std::string_view table) const {
  std::string names, values;
  for (const auto& [column, slot] : slots_) {
    if (!names.empty()) {
      names += ",";
      values += ",";
    }
    names += "`" + column + "`";
    values += slot;
  }
  return "INSERT INTO `" + std::string(table) + "` (" + names + ") VALUES (" + values + ")";
}

// Call it once per object and before Values() is used: each call appends another id, which must
// stay last to meet the placeholder of the WHERE.
std::string Columns::UpdateSQL(std::string_view table, std::string stored_id) {
  std::string sets;
  for (const auto& [column, slot] : slots_) {
    if (!sets.empty()) sets += ",";
    sets += "`" + column + "`=" + slot;
  }
  params_.push_back(std::move(stored_id));
  return "UPDATE `" + std::string(table) + "` SET " + sets + " WHERE `id` = ?";
}

mysql::KeyCheck Columns::KeyCheck(std::string_view table) const {
  mysql::KeyCheck check{"SELECT `id` FROM `" + std::string(table) + "` WHERE `id` = ?", {}};
  size_t value = 0;  // the index of the column's value: slots without one hold a literal
  for (const auto& [column, slot] : slots_) {
    // With the slots "?", NULL, "?" and id in third place, `value` is 1 on arrival, and params_[1]
    // is the id.
    if (column == "id") {
      check.params.push_back(params_.at(value));
      break;
    }
    if (slot != "NULL") ++value;
  }
  return check;
}

core::Result<void> DeleteByID(mysql::Statements& db, std::string_view table, const std::string& id,
                              std::source_location where) {
  auto stored = db.First(FirstSQL(table, "id=?"), Params{id}, where);
  if (!stored) return std::unexpected(stored.error());
  std::string t(table);
  // Uses the id as stored, since the comparison that found the row follows the column's collation
  // and may accept another spelling.
  auto done = db.Write("DELETE FROM `" + t + "` WHERE `" + t + "`.`id` = ?",
                       Params{stored->Text("id")}, mysql::Settle::BySendingAgain(), where);
  if (!done) return std::unexpected(done.error());
  return {};
}

// The first failure of `each` ends the loop and is returned; rows handed over before it are not
// taken back.
core::Result<uint64_t> EachOf(core::Result<mysql::Rows> rows, const mysql::RowSink& each) {
  if (!rows) return std::unexpected(rows.error());
  for (const mysql::Row& row : *rows)
    if (auto handed = each(row); !handed) return std::unexpected(handed.error());
  return rows->size();
}

}  // namespace repositories::detail
