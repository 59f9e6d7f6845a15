// The row counts behind the scaled lists (LIST_SCALE): the table, its shard
// rows, the triggers that keep them in the transaction of every write, and the
// base row back-filled once.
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

// Each connection writes to the shard of its connection id, so that concurrent
// writers (a pool's connections, or the nodes of a cluster) seldom wait for
// one another's row lock or collide in certification.
std::string ShardUpdate(const std::string& table, std::string_view set) {
  return "UPDATE " + kTable + " SET " + std::string(set) + " WHERE `table_name` = '" + table +
         "' AND `shard` = CONNECTION_ID() % " + std::to_string(models::kRowCountShards);
}

struct Trigger {
  std::string name, definition;  // the definition: from its time and event to its body

  std::string CreateSQL(bool replace) const {
    return (replace ? "CREATE OR REPLACE TRIGGER `" : "CREATE TRIGGER IF NOT EXISTS `") + name +
           "` " + definition;
  }
};

// An insert adds one row, a delete subtracts one; both, and an update that
// moves a row in the newest-first order (its created_at or id changes), count
// one change of the order.
std::vector<Trigger> Triggers(const std::string& table) {
  auto on = [&](std::string_view event, const std::string& body) {
    return Trigger{table + "_row_count_" + std::string(event),
                   "AFTER " + std::string(event) + " ON `" + table + "` FOR EACH ROW " + body};
  };
  return {
      on("insert", ShardUpdate(table, "`n` = `n` + 1, `changes` = `changes` + 1")),
      on("delete", ShardUpdate(table, "`n` = `n` - 1, `changes` = `changes` + 1")),
      on("update",
         "IF NOT (NEW.`created_at` <=> OLD.`created_at` AND NEW.`id` <=> OLD.`id`) THEN " +
             ShardUpdate(table, "`changes` = `changes` + 1") + "; END IF"),
  };
}

// Triggers made before the order changes were counted update `n` only.
core::Result<bool> CountsChanges(mysql::DB& db, const std::string& trigger) {
  auto rows = db.Query(
      "SELECT ACTION_STATEMENT FROM information_schema.triggers WHERE TRIGGER_SCHEMA = ? AND "
      "TRIGGER_NAME = ?",
      Params{db.Settings().database, trigger});
  if (!rows) return std::unexpected(rows.error());
  return rows->empty() ||
         rows->front().Text("ACTION_STATEMENT").find("`changes`") != std::string::npos;
}

// Every transaction since the triggers exist changed the rows and the shards
// alike, so the rows one statement sees minus the shards it sees is the number
// of rows the shards do not hold: the same whenever it is read, so instances
// starting at once write the same base.
core::Result<int64_t> Uncounted(mysql::DB& db, const std::string& table) {
  return db.Count("SELECT (SELECT count(*) FROM `" + table +
                      "`) - (SELECT COALESCE(SUM(`n`), 0) FROM " + kTable +
                      " WHERE `table_name` = ? AND `shard` <> ?)",
                  Params{table, int64_t{models::kRowCountBaseShard}});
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
  bool replaced = false;
  for (const Trigger& trigger : Triggers(table)) {
    auto current = CountsChanges(db, trigger.name);
    if (!current) return std::unexpected(current.error());
    // MariaDB swaps a trigger under the table's lock, so no write goes uncounted;
    // elsewhere the writes between the drop and the create miss the shards, and
    // the base below takes them in.
    const bool replace = !*current;
    if (replace && !db.IsMariaDB())
      if (auto ok = Done(db.Exec("DROP TRIGGER `" + trigger.name + "`", Params{})); !ok) return ok;
    if (auto ok = Done(db.Exec(trigger.CreateSQL(replace && db.IsMariaDB()), Params{})); !ok)
      return ok;
    replaced = replaced || replace;
  }

  auto based =
      db.Count("SELECT count(*) FROM " + kTable + " WHERE `table_name` = ? AND `shard` = ?",
               Params{table, int64_t{models::kRowCountBaseShard}});
  if (!based) return std::unexpected(based.error());
  if (*based > 0 && !replaced) return {};
  auto older = Uncounted(db, table);
  if (!older) return std::unexpected(older.error());
  return Done(db.Exec("INSERT INTO " + kTable +
                          " (`table_name`,`shard`,`n`) VALUES (?,?,?) ON DUPLICATE KEY UPDATE "
                          "`n` = VALUES(`n`)",
                      Params{table, int64_t{models::kRowCountBaseShard}, *older}));
}

// A table made before the order changes were counted gains their column.
core::Result<void> AddChanges(mysql::DB& db) {
  auto has = db.Count(
      "SELECT count(*) FROM information_schema.columns WHERE table_schema = ? AND table_name = ? "
      "AND column_name = ?",
      Params{db.Settings().database, std::string(models::kRowCountTable), std::string("changes")});
  if (!has) return std::unexpected(has.error());
  if (*has > 0) return {};
  return Done(
      db.Exec("ALTER TABLE " + kTable + " ADD `changes` bigint NOT NULL DEFAULT 0", Params{}));
}

}  // namespace

core::Result<void> MigrateRowCounts(mysql::DB& db) {
  auto created = Done(db.Exec("CREATE TABLE IF NOT EXISTS " + kTable +
                                  " (`table_name` varchar(64) NOT NULL,`shard` int NOT NULL,"
                                  "`n` bigint NOT NULL,`changes` bigint NOT NULL DEFAULT 0,"
                                  "PRIMARY KEY (`table_name`,`shard`))",
                              Params{}));
  if (!created) return created;
  if (auto ok = AddChanges(db); !ok) return ok;
  for (std::string_view table : models::kCountedTables)
    if (auto ok = Count(db, std::string(table)); !ok) return ok;
  return {};
}

}  // namespace database
