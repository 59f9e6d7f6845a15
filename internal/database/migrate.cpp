// Brings the tables up to their declared shape: creates missing tables, adds
// missing columns and indexes, modifies columns whose definition drifted.
// Nothing is ever dropped or renamed.
#include <algorithm>
#include <set>

#include "internal/database/database.hpp"
#include "internal/database/schema.hpp"
#include "platform/console/console.hpp"
#include "platform/text/ascii.hpp"

namespace database {
namespace {

using Params = std::vector<mysql::Param>;

std::string Lower(std::string_view text) { return text::ToLowerAscii(text); }

// Servers before 5.6 (other than 5.6/5.7 themselves) have no fractional seconds.
bool OldDatetime(const std::string& version) {
  return version.starts_with("5.") && !version.starts_with("5.6.") && !version.starts_with("5.7.");
}

// A column as information_schema describes it.
struct Reported {
  std::string type;  // DATA_TYPE, lower case
  int64_t length = 0;
  int64_t precision = 0;
  bool nullable = true;
  std::optional<std::string> default_value;  // normalised: no default = nullopt
  std::string comment;
};

// MariaDB reports "no default" of a nullable column as the text NULL, the
// CURRENT_TIMESTAMP default as current_timestamp() and string literals quoted.
std::optional<std::string> NormaliseDefault(const std::optional<std::string>& value) {
  if (!value || *value == "NULL") return std::nullopt;
  std::string text = *value;
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
    return text.substr(1, text.size() - 2);
  text = Lower(text);
  if (text == "current_timestamp()") text = "current_timestamp";
  return text;
}

Reported FromRow(const mysql::Row& row) {
  return Reported{.type = Lower(row.Text("DATA_TYPE")),
                  .length = row.Int("CHARACTER_MAXIMUM_LENGTH"),
                  .precision = row.Int("DATETIME_PRECISION"),
                  .nullable = row.Text("IS_NULLABLE") == "YES",
                  .default_value = NormaliseDefault(row.Nullable("COLUMN_DEFAULT")),
                  .comment = row.Text("COLUMN_COMMENT")};
}

// Column-level uniqueness is not compared: the unique user name lives in its
// index, which MODIFY COLUMN never changes, so comparing it could never settle.
bool Differs(const ColumnDecl& decl, const Reported& got, bool mariadb) {
  bool same_type = Lower(decl.definition).starts_with(got.type) ||
                   (mariadb && decl.type == "json" && got.type == "longtext");
  if (!same_type) return true;
  if (decl.type == "varchar" && got.length != decl.size) return true;
  if (decl.type == "datetime" && got.precision != decl.size) return true;
  if (decl.not_null && got.nullable) return true;
  if (decl.default_value != got.default_value) return true;
  return !got.comment.empty();
}

core::Result<void> Done(const core::Result<uint64_t>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

core::Result<void> Extend(mysql::DB& db, const std::string& schema, const TableDecl& table) {
  auto columns = db.Query(
      "SELECT COLUMN_NAME, COLUMN_DEFAULT, IS_NULLABLE, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, "
      "DATETIME_PRECISION, "
      "COLUMN_COMMENT FROM information_schema.columns WHERE table_schema = ? AND table_name = ? "
      "ORDER BY ORDINAL_POSITION",
      Params{schema, table.name});
  if (!columns) return std::unexpected(columns.error());
  auto indexes = db.Query(
      "SELECT INDEX_NAME FROM information_schema.statistics WHERE table_schema = ? AND table_name "
      "= ?",
      Params{schema, table.name});
  if (!indexes) return std::unexpected(indexes.error());

  const std::string quoted = "`" + table.name + "`";
  for (const ColumnDecl& decl : table.columns) {
    auto found = std::find_if(columns->begin(), columns->end(), [&](const mysql::Row& r) {
      return Lower(r.Text("COLUMN_NAME")) == decl.name;
    });
    if (found == columns->end()) {
      auto ok = Done(db.Exec(
          "ALTER TABLE " + quoted + " ADD `" + decl.name + "` " + decl.definition, Params{}));
      if (!ok) return ok;
    } else if (!decl.primary && Differs(decl, FromRow(*found), db.IsMariaDB())) {
      auto ok = Done(
          db.Exec("ALTER TABLE " + quoted + " MODIFY COLUMN `" + decl.name + "` " + decl.definition,
                  Params{}));
      if (!ok) return ok;
    }
  }

  std::set<std::string> present;
  for (const mysql::Row& r : *indexes) present.insert(Lower(r.Text("INDEX_NAME")));
  for (const ColumnDecl& decl : table.columns) {
    if (decl.index.empty() || present.contains(decl.index)) continue;
    std::string sql = std::string(decl.unique ? "CREATE UNIQUE INDEX `" : "CREATE INDEX `") +
                      decl.index + "` ON " + quoted + "(`" + decl.name + "`)";
    auto ok = Done(db.Exec(sql, Params{}));
    if (!ok) return ok;
  }
  return {};
}

core::Result<void> Migrate(mysql::DB& db) {
  const std::string& schema = db.Settings().database;
  for (const TableDecl& table : Tables(OldDatetime(db.ServerVersion()))) {
    auto exists = db.Count(
        "SELECT count(*) FROM information_schema.tables WHERE table_schema = ? AND table_name = ? "
        "AND table_type = ?",
        Params{schema, table.name, std::string("BASE TABLE")});
    if (!exists) return std::unexpected(exists.error());
    auto ok =
        *exists > 0 ? Extend(db, schema, table) : Done(db.Exec(CreateTableSQL(table), Params{}));
    if (!ok) return ok;
  }
  return {};
}

}  // namespace

void AutoMigrate() {
  console::Line("AugoMigrate");
  // A failure has been written to the database log; serving goes on regardless.
  (void)Migrate(*DB);
}

}  // namespace database
