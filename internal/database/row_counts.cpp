// The row counts behind the scaled list totals (LIST_SCALE): the table, its
// shard rows, the triggers that keep them in the transaction of every insert
// and delete, and the base row back-filled once.
#include <string>

#include "internal/database/database.hpp"
#include "internal/models/row_count.hpp"

namespace database {
namespace {

using Params = std::vector<mysql::Param>;

const std::string kTable = "`" + std::string(models::kRowCountTable) + "`";

core::Result<void> Done(const core::Result<uint64_t>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// Each connection adds to the shard of its connection id, so that concurrent
// writers (a pool's connections, or the nodes of a cluster) seldom wait for
// one another's row lock or collide in certification.
std::string TriggerSQL(const std::string& table, std::string_view event, std::string_view change) {
  return "CREATE TRIGGER IF NOT EXISTS `" + table + "_row_count_" + std::string(event) +
         "` AFTER " + std::string(event) + " ON `" + table + "` FOR EACH ROW UPDATE " + kTable +
         " SET `n` = `n` " + std::string(change) + " 1 WHERE `table_name` = '" + table +
         "' AND `shard` = CONNECTION_ID() % " + std::to_string(models::kRowCountShards);
}

core::Result<void> Count(mysql::DB& db, const std::string& table) {
  std::string shards;
  Params names;
  for (int shard = 0; shard < models::kRowCountShards; ++shard) {
    shards += (shard == 0 ? "(?," : ",(?,") + std::to_string(shard) + ",0)";
    names.push_back(table);
  }
  // The shard rows exist before the triggers that update them.
  if (auto ok = Done(db.Exec(
          "INSERT IGNORE INTO " + kTable + " (`table_name`,`shard`,`n`) VALUES " + shards, names));
      !ok)
    return ok;
  for (auto [event, change] : {std::pair{"insert", "+"}, std::pair{"delete", "-"}})
    if (auto ok = Done(db.Exec(TriggerSQL(table, event, change), Params{})); !ok) return ok;

  auto based =
      db.Count("SELECT count(*) FROM " + kTable + " WHERE `table_name` = ? AND `shard` = ?",
               Params{table, int64_t{models::kRowCountBaseShard}});
  if (!based) return std::unexpected(based.error());
  if (*based > 0) return {};
  // Every transaction since the triggers exist changed the rows and the shards
  // alike, so the rows one statement sees minus the shards it sees is the
  // number of rows older than the triggers: the same whenever it is read, so
  // instances starting at once write the same base.
  auto older =
      db.Count("SELECT (SELECT count(*) FROM `" + table +
                   "`) - (SELECT COALESCE(SUM(`n`), 0) FROM " + kTable + " WHERE `table_name` = ?)",
               Params{table});
  if (!older) return std::unexpected(older.error());
  return Done(db.Exec("INSERT IGNORE INTO " + kTable + " (`table_name`,`shard`,`n`) VALUES (?,?,?)",
                      Params{table, int64_t{models::kRowCountBaseShard}, *older}));
}

}  // namespace

core::Result<void> MigrateRowCounts(mysql::DB& db) {
  auto created = Done(
      db.Exec("CREATE TABLE IF NOT EXISTS " + kTable +
                  " (`table_name` varchar(64) NOT NULL,`shard` int NOT NULL,`n` bigint NOT NULL,"
                  "PRIMARY KEY (`table_name`,`shard`))",
              Params{}));
  if (!created) return created;
  for (std::string_view table : models::kCountedTables)
    if (auto ok = Count(db, std::string(table)); !ok) return ok;
  return {};
}

}  // namespace database
