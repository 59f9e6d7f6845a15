#include "internal/database/schema.hpp"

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
  return Column(std::move(name), old_datetime ? "datetime NULL" : "datetime(3) NULL", "datetime", old_datetime ? 0 : 3);
}
// The token time stamps carry this type literally.
ColumnDecl TokenStamp(std::string name) {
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
  c.index = "idx_" + table + "_" + c.name;
  c.unique = unique;
  return c;
}

}  // namespace

std::vector<TableDecl> Tables(bool old) {
  return {
      {"user",
       {Primary(Varchar("id", 255)), Indexed("user", Varchar("username", 50), true), Varchar("name", 50),
        Int("score"), NotNull(Varchar("password", 255)), Indexed("user", Time("updated_at", old)),
        Indexed("user", Time("created_at", old))}},
      {"token",
       {Primary(Varchar("id", 191)), Indexed("token", Varchar("user_id", 191)), Indexed("token", Varchar("token", 255)),
        Varchar("refresh_token", 255), BigInt("expires"), BigInt("refresh_expires"),
        Indexed("token", TokenStamp("updated_at")), Indexed("token", TokenStamp("created_at"))}},
      {"program",
       {Primary(Varchar("id", 255)), Indexed("program", Varchar("course", 40)),
        Indexed("program", Varchar("subject", 255)), Varchar("content", 512), Json("tag"),
        Indexed("program", Varchar("tags", 191)), Indexed("program", Varchar("status", 10)),
        Indexed("program", Time("publish_at", old)), Indexed("program", Time("updated_at", old)),
        Indexed("program", Time("created_at", old))}},
      {"quiz",
       {Primary(Varchar("id", 255)), Indexed("quiz", Varchar("program_id", 255)), Indexed("quiz", BigInt("sequence")),
        Indexed("quiz", Varchar("quiz_type", 10)), Varchar("question", 512), Json("choice"), Json("answer"),
        Varchar("hint", 1024), Varchar("comment", 1024), Indexed("quiz", Time("updated_at", old)),
        Indexed("quiz", Time("created_at", old))}},
  };
}

std::string CreateTableSQL(const TableDecl& table) {
  std::string sql = "CREATE TABLE `" + table.name + "` (";
  for (const ColumnDecl& c : table.columns) sql += "`" + c.name + "` " + c.definition + ",";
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
