// Prepared statements on a server of its own that allows only a few: page
// sizes share one statement, a connection holds at most its cache, and a server
// that refuses to prepare more makes the pool free its statements instead of
// jamming.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/integration/database/harness.hpp"
#include "tests/support/private_db.hpp"

namespace {

using Params = std::vector<mysql::Param>;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int kServerLimit = 8;  // max_prepared_stmt_count of the suite's server

class StatementCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<support::PrivateDb>("--max-prepared-stmt-count=" +
                                                   std::to_string(kServerLimit));
    support::Session setup(*server_, "tavolen_quiz");
    setup.Run("CREATE TABLE IF NOT EXISTS q (id int PRIMARY KEY)");
    setup.Run("INSERT IGNORE INTO q SELECT seq FROM seq_1_to_50");
  }
  static void TearDownTestSuite() { server_.reset(); }

  // Each case starts with no statement of an earlier case left on the server.
  void SetUp() override { ASSERT_TRUE(PreparedBecomes([](long n) { return n == 0; })); }

  static std::shared_ptr<mysql::DB> Pool(mysql::PoolOptions options) {
    auto config = mysql::ParseDSN("tavolen@tcp(127.0.0.1:" + std::to_string(server_->Port()) +
                                  ")/tavolen_quiz?charset=utf8&parseTime=True&loc=Local");
    if (!config) throw std::runtime_error(config.error().message);
    auto db = mysql::DB::Open(*config, options);
    if (!db) throw std::runtime_error(db.error().message);
    return *db;
  }

  // The statements prepared on the server now, all clients together.
  static long Prepared() {
    MYSQL* conn = mysql_init(nullptr);
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(conn, MYSQL_OPT_PROTOCOL, &protocol);
    long count = -1;
    if (mysql_real_connect(conn, "127.0.0.1", "tavolen", nullptr, "tavolen_quiz", server_->Port(),
                           nullptr, 0) &&
        mysql_query(conn, "SHOW GLOBAL STATUS LIKE 'Prepared_stmt_count'") == 0) {
      MYSQL_RES* res = mysql_store_result(conn);
      if (MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr) count = std::stol(row[1]);
      if (res) mysql_free_result(res);
    }
    mysql_close(conn);
    return count;
  }

  // Statements of closed connections are freed by the server a moment later.
  template <class Pred>
  static bool PreparedBecomes(Pred pred) {
    for (int i = 0; i < 200; ++i) {
      if (pred(Prepared())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static inline std::unique_ptr<support::PrivateDb> server_;
};

TEST_F(StatementCacheTest, PageSizesShareOneStatementAndKeepTheirNumbersInTheLog) {
  mysql::PoolOptions one;
  one.max_open = 1;
  auto db = Pool(one);
  dbtest::Recorder sent(*db);
  for (int n = 1; n <= 300; ++n) {
    const int limit = n % 60, offset = n % 7;
    const std::string sql = "SELECT id FROM q ORDER BY id LIMIT " + std::to_string(limit) +
                            " OFFSET " + std::to_string(offset);
    auto rows = db->Query(sql, Params{});
    ASSERT_TRUE(rows.has_value()) << sql << ": " << rows.error().message;
    const size_t expected = std::max(0, std::min(limit, 50 - offset));
    ASSERT_EQ(rows->size(), expected) << sql;
    if (expected > 0) EXPECT_EQ(rows->front().Int("id"), offset + 1) << sql;
  }
  EXPECT_EQ(Prepared(), 1);
  EXPECT_EQ(sent.Take().back(), "SELECT id FROM q ORDER BY id LIMIT 0 OFFSET 6");

  // A failed page is logged with its numbers; a form that is not bound gets
  // the server's own answer about its text.
  dbtest::CaptureStdout capture;
  auto missing = db->Query("SELECT * FROM nosuch LIMIT 5 OFFSET 10", Params{});
  auto offset_only = db->Query("SELECT * FROM q OFFSET 1", Params{});
  const std::string out = capture.Finish();
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(out, HasSubstr("[rows:0]\033[0m SELECT * FROM nosuch LIMIT 5 OFFSET 10\n"));
  ASSERT_FALSE(offset_only.has_value());
  EXPECT_THAT(offset_only.error().message, StartsWith("Error 1064 (42000)"));
}

TEST_F(StatementCacheTest, AConnectionHoldsAtMostItsCacheOnTheServer) {
  mysql::PoolOptions small;
  small.max_open = 1;
  small.statement_cache = 3;
  auto db = Pool(small);
  for (int k = 0; k < 20; ++k) {
    auto rows = db->Query("SELECT " + std::to_string(k) + " AS k", Params{});
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    ASSERT_LE(Prepared(), 3) << "after statement " << k;
  }
  EXPECT_EQ(Prepared(), 3);
}

// The server holds as many statements as it allows, all of one connection: the
// next new statement frees them and prepares, and so does every one after it.
TEST_F(StatementCacheTest, AFullServerFreesTheConnectionsStatementsInsteadOfJamming) {
  mysql::PoolOptions one;
  one.max_open = 1;
  auto db = Pool(one);
  for (int k = 0; k < kServerLimit; ++k)
    ASSERT_TRUE(db->Query("SELECT " + std::to_string(k) + " AS k", Params{}).has_value());
  ASSERT_EQ(Prepared(), kServerLimit);
  int failed = 0;
  for (int k = 100; k < 120; ++k) {
    auto rows = db->Query("SELECT " + std::to_string(k) + " AS k", Params{});
    if (!rows) {
      ++failed;
      ADD_FAILURE() << rows.error().message;
    }
  }
  EXPECT_EQ(failed, 0);
  // What was freed prepares again.
  EXPECT_TRUE(db->Query("SELECT 0 AS k", Params{}).has_value());
}

// The server's room is held by an idle connection while another, with nothing
// cached, needs a statement: the idle connection's statements go.
TEST_F(StatementCacheTest, AFullServerFreesTheIdleConnectionsStatementsToo) {
  mysql::PoolOptions two;
  two.max_open = 2;
  auto db = Pool(two);
  // The other thread's connection waits on a lock held here, so that this
  // thread's first statement surely opens a second one. Exec caches nothing,
  // and each thread gets back the idle connection it used last.
  support::Session holder(*server_, "tavolen_quiz");
  holder.Run("SELECT GET_LOCK('statement_cache_test', 0)");
  std::promise<void> released, go;
  std::future<void> exec_done = released.get_future(), started = go.get_future();
  std::thread second([&] {
    EXPECT_TRUE(db->Exec("SELECT GET_LOCK('statement_cache_test', 60)", Params{}).has_value());
    released.set_value();
    started.wait();
    auto rows = db->Query("SELECT 'new' AS k", Params{});
    EXPECT_TRUE(rows.has_value()) << rows.error().message;
  });
  for (int i = 0; i < 1000 && db->Figures().in_use == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(db->Figures().in_use, 1);
  EXPECT_TRUE(db->Query("SELECT 0 AS k", Params{}).has_value());
  holder.Run("SELECT RELEASE_LOCK('statement_cache_test')");
  exec_done.wait();
  // The Exec's statement is closed once the server has read the close.
  EXPECT_TRUE(PreparedBecomes([](long n) { return n == 1; }));
  for (int k = 1; k < kServerLimit; ++k)
    EXPECT_TRUE(db->Query("SELECT " + std::to_string(k) + " AS k", Params{}).has_value());
  // Expected, not asserted: the second thread must be joined either way.
  EXPECT_EQ(Prepared(), kServerLimit);
  EXPECT_EQ(db->Figures().open, 2);
  go.set_value();
  second.join();
  EXPECT_EQ(Prepared(), 1);  // the idle connection's went; the new one is kept
}

// A cached statement keeps its result buffers from one execution to the next:
// values longer and shorter than the buffers read whole, and a table altered
// under the statement (a column added, retyped from unsigned to signed and to
// text, dropped) reads as the server now describes it.
TEST_F(StatementCacheTest, ACachedStatementReadsWhatItsTableHoldsAfterEachChange) {
  mysql::PoolOptions one;
  one.max_open = 1;
  auto db = Pool(one);
  ASSERT_TRUE(db->Exec("DROP TABLE IF EXISTS altered", Params{}).has_value());
  ASSERT_TRUE(
      db->Exec("CREATE TABLE altered (id int PRIMARY KEY, note mediumtext)", Params{}).has_value());
  const std::string longest(40000, 'x'), longer(300, 'y');
  ASSERT_TRUE(db->Write("INSERT INTO altered VALUES (1, 'short'), (2, ?), (3, ?), (4, NULL)",
                        Params{longest, longer})
                  .has_value());
  const std::string sql = "SELECT * FROM altered WHERE id = ? LIMIT 1";
  const auto read = [&](int64_t id) {
    auto row = db->First(sql, Params{id});
    if (!row) throw std::runtime_error(row.error().message);
    return *row;
  };
  const std::map<int64_t, std::optional<std::string>> notes{
      {1, "short"}, {2, longest}, {3, longer}, {4, std::nullopt}};
  for (int64_t id : {1, 2, 1, 3, 4, 2, 3, 1}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(read(id).Nullable("note"), notes.at(id));
  }

  const auto alter = [&](const std::string& change) {
    ASSERT_TRUE(db->Exec("ALTER TABLE altered " + change, Params{}).has_value()) << change;
  };
  alter("ADD COLUMN extra int unsigned NOT NULL DEFAULT 4000000000");
  mysql::Row row = read(1);
  EXPECT_EQ(row.Text("extra"), "4000000000");
  EXPECT_EQ(row.Text("note"), "short");
  alter("MODIFY extra bigint NOT NULL DEFAULT 0");
  ASSERT_TRUE(db->Write("UPDATE altered SET extra = -5 WHERE id = 1", Params{}).has_value());
  EXPECT_EQ(read(1).Text("extra"), "-5");
  alter("MODIFY extra varchar(20) NOT NULL DEFAULT ''");
  ASSERT_TRUE(db->Write("UPDATE altered SET extra = 'minus five' WHERE id = 1", Params{}).has_value());
  EXPECT_EQ(read(1).Text("extra"), "minus five");
  alter("DROP COLUMN note");
  row = read(1);
  EXPECT_FALSE(row.Has("note"));
  EXPECT_EQ(row.Int("id"), 1);
  EXPECT_EQ(row.Text("extra"), "minus five");
  ASSERT_TRUE(db->Exec("DROP TABLE altered", Params{}).has_value());
}

}  // namespace
