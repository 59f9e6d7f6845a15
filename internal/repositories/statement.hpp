#pragma once
// Pieces shared by the repositories' statements.
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.hpp"
#include "platform/json/document.hpp"
#include "platform/mysql/db.hpp"

namespace repositories::detail {

using Params = std::vector<mysql::Param>;

// The paging suffix: " LIMIT <limit>" when limit >= 0, then " OFFSET <offset>" when
// offset = (page - 1) * limit is positive. Fails with "value out of range" when the
// offset does not fit in 64 bits.
core::Result<std::string> PageSuffix(int64_t page, int64_t limit);

// A LIKE pattern that finds `text` anywhere ("%" + text + "%"; wildcards inside stay active).
std::string Contains(const std::string& text);

// "SELECT * FROM `t` WHERE <condition> ORDER BY `t`.`id` LIMIT 1"
std::string FirstSQL(std::string_view table, std::string_view condition);

// The columns of an INSERT or UPDATE in declaration order, with their values.
// A JSON document goes in as CAST(? AS JSON) (plain ? on MariaDB, which stores
// JSON as text), or as the literal NULL when it is empty.
class Columns {
 public:
  explicit Columns(const mysql::DB& db) : cast_json_(!db.IsMariaDB()) {}
  Columns& Value(std::string_view column, mysql::Param value);
  Columns& Json(std::string_view column, const json::Document& document);

  // "INSERT INTO `t` (`a`,`b`) VALUES (?,?)"
  std::string InsertSQL(std::string_view table) const;
  // "UPDATE `t` SET `a`=?,`b`=? WHERE `id` = ?"; the id of the WHERE is appended to the values.
  std::string UpdateSQL(std::string_view table, std::string stored_id);

  const Params& Values() const { return params_; }

 private:
  bool cast_json_;
  std::vector<std::pair<std::string, std::string>> slots_;  // column, placeholder
  Params params_;
};

// Delete by id in two steps: the stored row is read first ("record not found"
// ends it with nothing written), then deleted by its stored id.
core::Result<void> DeleteByID(mysql::DB& db, std::string_view table, const std::string& id,
                              std::source_location where = std::source_location::current());

}  // namespace repositories::detail
