// Primary-key lookups through the pool and repository against the same prepared
// statement in a bare Connector/C loop, at 1 and 16 threads. The gap is the cost
// of the pool, the statement log and the row mapping.
//   QUIZ_TEST_DB_DIR=<folder of a running scripts/localdb.sh server> pool_bench
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>

#include "internal/database/database.hpp"
#include "internal/repositories/user.hpp"

namespace {

// Both benchmarks look up the same row by primary key, one through the repository and the pool,
// the other through a connection and a prepared statement of its own. Repository() builds the
// scratch database on the first call and has to run before anything connects to it by name. The
// set-up of each benchmark stands before its timed loop, so only the lookups are measured. The row
// is written once and only read afterwards, which lets all threads share it.
constexpr const char* kDatabase = "quiz_bench_pool";
constexpr const char* kFind = "SELECT * FROM `user` WHERE id = ? ORDER BY `user`.`id` LIMIT 1";
constexpr const char* kId = "137c1683-2ad6-4201-b256-253828b61c49";

// Reads the port from the file named "port" in the server's folder, anew on each call. Without the
// environment variable no benchmark can run, so it throws.
unsigned Port() {
  const char* dir = std::getenv("QUIZ_TEST_DB_DIR");
  if (!dir) throw std::runtime_error("QUIZ_TEST_DB_DIR is not set");
  std::ifstream in(std::string(dir) + "/port");
  unsigned port = 0;
  in >> port;
  return port;
}

// A null database connects without choosing one, which the set-up needs because the scratch
// database does not exist yet. The caller closes the connection.
MYSQL* Connect(const char* database) {
  MYSQL* m = mysql_init(nullptr);
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  if (!mysql_real_connect(m, "127.0.0.1", "tavolen", "", database, Port(), nullptr, 0))
    throw std::runtime_error(mysql_error(m));
  return m;
}

// For statements that return no rows: no result is fetched, and one left unread would block the
// next command on the connection.
void Run(MYSQL* m, const std::string& sql) {
  if (mysql_real_query(m, sql.data(), sql.size())) throw std::runtime_error(mysql_error(m));
}

// One scratch database with a migrated schema and one user row, made once.
std::shared_ptr<repositories::UserRepository> Repository() {
  // With 16 threads the first to arrive does the set-up while the others wait. If the set-up
  // throws, the flag stays unset and the next call starts again from the DROP, which clears what a
  // failed attempt left behind.
  static std::once_flag once;
  static std::shared_ptr<repositories::UserRepository> users;
  std::call_once(once, [] {
    MYSQL* m = Connect(nullptr);
    Run(m, std::string("DROP DATABASE IF EXISTS ") + kDatabase);
    Run(m, std::string("CREATE DATABASE ") + kDatabase + " CHARACTER SET utf8mb4");
    mysql_close(m);
    // Init comes before AutoMigrate and before database::DB is handed to the repository, and the
    // database it names was created just above.
    database::Init("tavolen@tcp(127.0.0.1:" + std::to_string(Port()) + ")/" + kDatabase +
                   "?charset=utf8&parseTime=True&loc=Local");
    database::AutoMigrate();
    users = repositories::NewUserRepository(database::DB);
    models::User u;
    u.ID = kId;
    u.Username = "user0";
    u.Name = "Tester";
    // This value is only stored and read back as a column; no password is checked in these
    // benchmarks.
    u.Password = "$2a$10$abcdefghijklmnopqrstuuJ0f1Xq3mZ0l8r6Yl7u9eP8w0o1mJ2e";
    if (!users->Create(u)) throw std::runtime_error("seed failed");
  });
  return users;
}

// Each thread runs this function with the same repository, so at 16 threads the figure includes
// any waiting for the pool's connections.
void BM_PoolFind(benchmark::State& state) {
  auto users = Repository();
  for (auto _ : state) {
    auto user = users->Find(kId);
    if (!user) state.SkipWithError(user.error().message.c_str());
    benchmark::DoNotOptimize(user);
  }
}

void BM_BareFind(benchmark::State& state) {
  // Called for its effect only: the database and the row have to exist before the next line
  // connects.
  Repository();
  MYSQL* m = Connect(kDatabase);
  // Gives this session the same character set as the utf8 in the pool's connection string.
  Run(m, "SET NAMES utf8");
  MYSQL_STMT* stmt = mysql_stmt_init(m);
  if (mysql_stmt_prepare(stmt, kFind, std::strlen(kFind))) throw std::runtime_error(mysql_stmt_error(stmt));
  MYSQL_BIND param{};
  // The statement keeps a pointer to this string's bytes, so it must stay alive and unchanged
  // through the loop. That allows the parameter to be bound once for all executions.
  std::string id = kId;
  param.buffer_type = MYSQL_TYPE_STRING;
  param.buffer = id.data();
  param.buffer_length = id.size();
  mysql_stmt_bind_param(stmt, &param);
  for (auto _ : state) {
    if (mysql_stmt_execute(stmt)) state.SkipWithError(mysql_stmt_error(stmt));
    // Brings the whole result to the client, which the row count below needs. No output columns
    // are bound, so the loop pays for the transfer but not for turning columns into values.
    mysql_stmt_store_result(stmt);
    benchmark::DoNotOptimize(mysql_stmt_num_rows(stmt));
    // Releases the stored rows so that the statement can be executed again in the next round.
    mysql_stmt_free_result(stmt);
  }
  mysql_stmt_close(stmt);
  mysql_close(m);
}

// Real time is the measure because a lookup is mostly spent waiting for the server, which CPU time
// would leave out. Both benchmarks use the same thread counts so that their figures compare line
// by line.
BENCHMARK(BM_PoolFind)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_BareFind)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
