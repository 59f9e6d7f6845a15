/*
 * Turns the models' field tables into column declarations, and those into CREATE TABLE text.
 * Tables runs Declare over each model table; Declare picks a column builder by the field's SqlType
 * and then layers the NOT NULL, primary and index marks on the result, which CreateTableSQL
 * prints. A column carries its shape twice, as SQL text in `definition` and as separate parts such
 * as type, size and not_null, so a change to one must be made in the other.
 */
#include "internal/database/schema.hpp"

#include "internal/models/program.hpp"
#include "internal/models/quiz.hpp"
#include "internal/models/token.hpp"
#include "internal/models/user.hpp"

namespace database {
namespace {

ColumnDecl Column(std::string name, std::string definition, std::string type, int size = 0) {
  ColumnDecl c;
  c.name = std::move(name);
  c.definition = std::move(definition);
  c.type = std::move(type);
  c.size = size;
  return c;
}

ColumnDecl Varchar(std::string name, int length) {
  return Column(std::move(name), "varchar(" + std::to_string(length) + ")", "varchar", length);
}
ColumnDecl Int(std::string name) { return Column(std::move(name), "int", "int"); }
ColumnDecl BigInt(std::string name) { return Column(std::move(name), "bigint", "bigint"); }
ColumnDecl Json(std::string name) { return Column(std::move(name), "JSON", "json"); }
ColumnDecl Time(std::string name, bool old_datetime) {
  return Column(std::move(name), old_datetime ? "datetime NULL" : "datetime(3) NULL", "datetime",
                old_datetime ? 0 : 3);
}
// Time stamps the database fills itself carry this type literally.
ColumnDecl TokenStamp(std::string name) {
  // The text already holds NOT NULL, so the flag is set by hand; passing this column through
  // NotNull would append the words a second time.
  ColumnDecl c = Column(std::move(name), "DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP", "datetime");
  c.not_null = true;
  c.default_value = "current_timestamp";
  return c;
}

ColumnDecl Primary(ColumnDecl c) {
  c.primary = true;
  return c;
}
ColumnDecl NotNull(ColumnDecl c) {
  c.definition += " NOT NULL";
  c.not_null = true;
  return c;
}
// A single-column index named idx_<table>_<column>.
ColumnDecl Indexed(const std::string& table, ColumnDecl c, bool unique = false) {
  // Reads c.name, so the column must be named first: `course` of table `program` gives
  // idx_program_course.
  c.index = "idx_" + table + "_" + c.name;
  c.unique = unique;
  return c;
}

template <class R, class Q, size_t N>
TableDecl Declare(const models::Table<R, Q, N>& table, bool old) {
  TableDecl decl{std::string(table.name), {}};
  for (const auto& f : table.fields) {
    std::string name(f.column);
    ColumnDecl c;
    switch (f.type) {
      case models::SqlType::Varchar:
        c = Varchar(std::move(name), f.size);
        break;
      case models::SqlType::Int:
        c = Int(std::move(name));
        break;
      case models::SqlType::BigInt:
        c = BigInt(std::move(name));
        break;
      case models::SqlType::Json:
        c = Json(std::move(name));
        break;
      case models::SqlType::Time:
        c = Time(std::move(name), old);
        break;
      case models::SqlType::DatabaseStamp:
        c = TokenStamp(std::move(name));
        break;
    }
    if (f.Has(models::kNotNull)) c = NotNull(std::move(c));
    if (f.Has(models::kPrimary)) c = Primary(std::move(c));
    // kUnique counts only together with kIndexed; alone it creates no index.
    if (f.Has(models::kIndexed)) c = Indexed(decl.name, std::move(c), f.Has(models::kUnique));
    decl.columns.push_back(std::move(c));
  }
  return decl;
}

}  // namespace

std::vector<TableDecl> Tables(bool old) {
  return {Declare(models::kUserTable, old), Declare(models::kTokenTable, old),
          Declare(models::kProgramTable, old), Declare(models::kQuizTable, old)};
}

std::string CreateTableSQL(const TableDecl& table) {
  std::string sql = "CREATE TABLE `" + table.name + "` (";
  for (const ColumnDecl& c : table.columns) sql += "`" + c.name + "` " + c.definition + ",";
  // Every column above ended with a comma, so this clause has none in front and the index clauses
  // bring their own. That works for exactly one primary column: with none, a comma would be left
  // dangling before the next clause or the closing bracket, and two would stand unseparated.
  for (const ColumnDecl& c : table.columns)
    if (c.primary) sql += "PRIMARY KEY (`" + c.name + "`)";
  for (const ColumnDecl& c : table.columns) {
    if (c.index.empty()) continue;
    sql += c.unique ? ",UNIQUE INDEX `" : ",INDEX `";
    sql += c.index + "` (`" + c.name + "`)";
  }
  return sql + ")";
}

}  // namespace database
