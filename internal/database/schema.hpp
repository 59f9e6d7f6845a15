#pragma once
// The declared shape of the four tables, derived from the records' fields.
#include <optional>
#include <string>
#include <vector>

namespace database {

struct ColumnDecl {
  std::string name;
  std::string definition;  // type and attributes as written in CREATE/ALTER, e.g. "varchar(50)"
  std::string type;        // lower-case base type: varchar, int, bigint, datetime, json
  int size = 0;            // varchar length or datetime fractional-second precision
  bool not_null = false;
  std::optional<std::string> default_value;  // lower case, e.g. "current_timestamp"
  bool primary = false;
  std::string index;  // name of its single-column index, empty when none
  bool unique = false;
};

struct TableDecl {
  std::string name;
  std::vector<ColumnDecl> columns;
};

// The tables user, token, program and quiz, in migration order. `old_datetime`
// declares time columns without fractional seconds (servers before 5.6).
std::vector<TableDecl> Tables(bool old_datetime);

// "CREATE TABLE `t` (`c` def,...,PRIMARY KEY (`id`),[UNIQUE ]INDEX `idx` (`c`),...)"
std::string CreateTableSQL(const TableDecl& table);

}  // namespace database
