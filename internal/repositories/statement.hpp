#pragma once
// Pieces shared by the repositories' statements.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/models/fields.hpp"
#include "platform/core/error.hpp"
#include "platform/json/document.hpp"
#include "platform/mysql/db.hpp"

namespace repositories::detail {

using Params = std::vector<mysql::Param>;

// The paging suffix: " LIMIT <limit>" when limit >= 0, then " OFFSET <offset>" when
// offset = (page - 1) * limit is positive. Fails with "value out of range" when the
// offset does not fit in 64 bits.
core::Result<std::string> PageSuffix(int64_t page, int64_t limit);

// The total of a counted table from its row counts; the table name is the parameter.
std::string_view RowCountTotalSQL();

// A LIKE pattern that finds `text` anywhere ("%" + text + "%"; wildcards inside stay active).
std::string Contains(const std::string& text);

// "SELECT * FROM `t` WHERE <condition> ORDER BY `t`.`id` LIMIT 1"
std::string FirstSQL(std::string_view table, std::string_view condition);

// The columns of an INSERT or UPDATE in declaration order, with their values.
// A JSON document goes in as CAST(? AS JSON) (plain ? on MariaDB, which stores
// JSON as text), or as the literal NULL when it is empty.
class Columns {
 public:
  explicit Columns(const mysql::Statements& db) : cast_json_(!db.IsMariaDB()) {}
  Columns& Value(std::string_view column, mysql::Param value);
  Columns& Json(std::string_view column, const json::Document& document);

  // "INSERT INTO `t` (`a`,`b`) VALUES (?,?)"
  std::string InsertSQL(std::string_view table) const;
  // "UPDATE `t` SET `a`=?,`b`=? WHERE `id` = ?"; the id of the WHERE is appended to the values.
  std::string UpdateSQL(std::string_view table, std::string stored_id);
  // "SELECT `id` FROM `t` WHERE `id` = ?" with the id of these values: how the
  // pool finds out whether an INSERT whose answer was lost was applied.
  mysql::KeyCheck KeyCheck(std::string_view table) const;

  const Params& Values() const { return params_; }

 private:
  bool cast_json_;
  std::vector<std::pair<std::string, std::string>> slots_;  // column, placeholder
  Params params_;
};

// The record of a row: every field the database does not own, by its column.
// The rows of a result share their list of column names, so each field's
// position is looked up once per list (per thread and record type) and the
// cells are then read by position. A row that is not const gives its texts up
// to the record instead of having them copied.
template <class RowT, class R, class Q, size_t N>
R RecordOf(RowT& row, const models::Table<R, Q, N>& table) {
  constexpr bool kTake = !std::is_const_v<RowT>;
  constexpr size_t kMissing = static_cast<size_t>(-1);  // reads as a missing column
  thread_local std::shared_ptr<const std::vector<std::string>> names;
  thread_local std::array<size_t, N> at{};
  if (row.Columns() != names) {
    names = row.Columns();
    for (size_t i = 0; i < N; ++i) at[i] = row.IndexOf(table.fields[i].column).value_or(kMissing);
  }
  R record;
  for (size_t i = 0; i < N; ++i) {
    const auto& f = table.fields[i];
    if (f.Has(models::kDatabaseOwned)) continue;
    std::visit(
        [&](auto m) {
          auto& value = record.*m;
          using T = std::remove_cvref_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string>) {
            if constexpr (kTake)
              value = row.TakeTextAt(at[i]);
            else
              value = row.TextAt(at[i]);
          }
          if constexpr (std::is_same_v<T, int64_t>) value = row.IntAt(at[i]);
          if constexpr (std::is_same_v<T, int32_t>) value = static_cast<int32_t>(row.IntAt(at[i]));
          if constexpr (std::is_same_v<T, json::Document>) {
            if constexpr (kTake)
              value.text = row.TakeNullableAt(at[i]);
            else
              value.text = row.NullableAt(at[i]);
          }
          if constexpr (std::is_same_v<T, timeutil::Time>) value = row.TimeAt(at[i]);
        },
        f.member);
  }
  return record;
}

template <class R, class Q, size_t N>
R FromRow(const mysql::Row& row, const models::Table<R, Q, N>& table) {
  return RecordOf(row, table);
}

template <class R, class Q, size_t N>
R FromRow(mysql::Row&& row, const models::Table<R, Q, N>& table) {
  return RecordOf(row, table);
}

template <class R, class Q, size_t N>
std::vector<R> FromRows(mysql::Rows&& rows, const models::Table<R, Q, N>& table) {
  std::vector<R> records;
  records.reserve(rows.size());
  for (mysql::Row& row : rows) records.push_back(RecordOf(row, table));
  return records;
}

// The column list of a record: every field the database does not own, in table order.
template <class R, class Q, size_t N>
Columns ColumnsOf(const mysql::Statements& db, const R& record,
                  const models::Table<R, Q, N>& table) {
  Columns c(db);
  for (const auto& f : table.fields) {
    if (f.Has(models::kDatabaseOwned)) continue;
    std::visit(
        [&](auto m) {
          const auto& value = record.*m;
          using T = std::remove_cvref_t<decltype(value)>;
          if constexpr (std::is_same_v<T, json::Document>) {
            c.Json(f.column, value);
          } else if constexpr (std::is_same_v<T, int32_t>) {
            c.Value(f.column, int64_t{value});
          } else {
            c.Value(f.column, value);
          }
        },
        f.member);
  }
  return c;
}

// Hands the rows of a page that was read whole (a bookmarked page is checked
// before it is kept) to `each`, as QueryEach hands rows as they arrive; returns
// their count.
core::Result<uint64_t> EachOf(core::Result<mysql::Rows> rows, const mysql::RowSink& each);

// Delete by id in two steps: the stored row is read first ("record not found"
// ends it with nothing written), then deleted by its stored id.
core::Result<void> DeleteByID(mysql::Statements& db, std::string_view table, const std::string& id,
                              std::source_location where = std::source_location::current());

}  // namespace repositories::detail
