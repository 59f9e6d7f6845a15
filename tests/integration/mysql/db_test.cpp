#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "tests/integration/database/harness.hpp"
#include "tests/support/private_db.hpp"

namespace {

using Params = std::vector<mysql::Param>;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class MysqlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = dbtest::Fresh("quiz_mysql");
    auto made = db_->Exec(
        "CREATE TABLE t (id varchar(20) PRIMARY KEY, n bigint, u bigint unsigned, s text, d datetime(3) NULL, "
        "j JSON)",
        Params{});
    ASSERT_TRUE(made.has_value()) << made.error().message;
  }
  static void TearDownTestSuite() { db_.reset(); }
  static inline std::shared_ptr<mysql::DB> db_;
};

TEST_F(MysqlTest, ValuesRoundTripByColumnType) {
  dbtest::SetZone("Asia/Seoul");
  std::string big(5000, 'x');
  std::string korean = "퀴즈 질문입니다.";
  timeutil::Time when = timeutil::DateUTC(2023, 11, 10);
  when.nsec = 123'000'000;
  ASSERT_TRUE(db_->Write("INSERT INTO t VALUES (?,?,?,?,?,?)",
                         Params{std::string("a"), INT64_MIN, std::string("18446744073709551615"), big, when,
                                std::string("[1,  2]")})
                  .has_value());
  ASSERT_TRUE(db_->Write("INSERT INTO t VALUES (?,?,?,?,?,?)",
                         Params{std::string("b"), INT64_MAX, nullptr, korean, nullptr, nullptr})
                  .has_value());
  // Row "a" grows the text buffer; row "b" must still read correctly after that.
  auto rows = db_->Query("SELECT * FROM t WHERE id IN (?, ?) ORDER BY id", Params{std::string("a"), std::string("b")});
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  const mysql::Row& a = (*rows)[0];
  const mysql::Row& b = (*rows)[1];
  EXPECT_EQ(a.Int("n"), INT64_MIN);
  EXPECT_EQ(a.Text("U"), "18446744073709551615");  // names match without regard to case
  EXPECT_EQ(a.Text("s"), big);
  EXPECT_EQ(a.Time("d"), when);
  EXPECT_EQ(timeutil::FormatRFC3339(a.Time("d")), "2023-11-10T09:00:00.123+09:00");
  EXPECT_EQ(a.Text("j"), "[1,  2]");
  EXPECT_EQ(b.Int("n"), INT64_MAX);
  EXPECT_EQ(b.Text("s"), korean);
  EXPECT_FALSE(b.Nullable("u").has_value());
  EXPECT_TRUE(b.Time("d").IsZero());
  EXPECT_FALSE(b.Has("missing"));
  EXPECT_EQ(b.Text("missing"), "");
  auto count = db_->Count("SELECT count(*) FROM t WHERE id LIKE ?", Params{std::string("%")});
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 2);
}

TEST_F(MysqlTest, ErrorsCarryTheServerOrClientText) {
  ASSERT_TRUE(db_->Write("INSERT INTO t (id) VALUES (?)", Params{std::string("dup")}).has_value());
  struct Case {
    const char* sql;
    Params params;
    std::string error;  // prefix
  };
  const Case cases[] = {
      {"INSERT INTO t (id) VALUES (?)", Params{std::string("dup")},
       "Error 1062 (23000): Duplicate entry 'dup' for key 'PRIMARY'"},
      {"SELECT * FROM nope", Params{}, "Error 1146 (42S02): Table 'quiz_mysql.nope' doesn't exist"},
      {"SELECT * FROM t OFFSET 1", Params{}, "Error 1064 (42000): You have an error in your SQL syntax"},
      {"SELECT * FROM t WHERE id = ?", Params{}, "sql: expected 1 arguments, got 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto rows = db_->Query(c.sql, c.params);
    ASSERT_FALSE(rows.has_value());
    EXPECT_THAT(rows.error().message, StartsWith(c.error));
  }
  auto none = db_->First("SELECT * FROM t WHERE id = ?", Params{std::string("absent")});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "record not found");
}

TEST_F(MysqlTest, FailedAndSlowStatementsAreLogged) {
  dbtest::CaptureStdout capture;
  int line = __LINE__ + 1;
  (void)db_->First("SELECT * FROM t WHERE id = ?", Params{std::string("absent")});
  (void)db_->Query("SELECT SLEEP(?)", Params{std::string("0.25")});
  (void)db_->Query("SELECT id FROM t LIMIT 1", Params{});  // succeeds: not logged unless slow
  std::string out = capture.Finish();

  const std::string at = "tests/integration/mysql/db_test.cpp:";
  // Only the failure is logged once slow entries are set aside (any statement may be
  // slow on a busy machine) ...
  std::regex failed(
      "\r\n\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \033\\[31;1m" + at + std::to_string(line) +
      "\033\\[0m \033\\[35;1mrecord not found\033\\[0m\n"
      "\033\\[33m\\[\\d+\\.\\d{3}ms\\] \033\\[0m\033\\[34;1m\\[rows:0\\]\033\\[0m "
      "SELECT \\* FROM t WHERE id = \\?\n");
  EXPECT_TRUE(std::regex_match(support::WithoutSlowEntries(out), failed)) << out;
  // ... and the sleep is among the slow ones.
  std::regex slow(
      "\r\n\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \033\\[32m" + at + std::to_string(line + 1) +
      "\033\\[0m \033\\[33mSLOW SQL >= 200ms\033\\[0m\n"
      "\033\\[31;1m\\[\\d+\\.\\d{3}ms\\] \033\\[0m\033\\[33m\\[rows:1\\]\033\\[0m \033\\[35mSELECT SLEEP\\(\\?\\)\033\\[0m\n");
  EXPECT_TRUE(std::regex_search(out, slow)) << out;
  EXPECT_THAT(out, ::testing::Not(HasSubstr("absent")));  // values are never written
}

TEST_F(MysqlTest, UnreachableServerFailsWithTheClientTextAndUnknownRowCount) {
  mysql::Config config = db_->Settings();
  config.port = 1;  // nothing listens there
  auto db = mysql::DB::Open(config);
  ASSERT_TRUE(db.has_value());
  dbtest::CaptureStdout capture;
  auto rows = (*db)->Query("SELECT 1", Params{});
  std::string out = capture.Finish();
  ASSERT_FALSE(rows.has_value());
  EXPECT_THAT(rows.error().message, StartsWith("Can't connect to server on '127.0.0.1' ("));
  EXPECT_THAT(out, HasSubstr("[rows:-]"));
  EXPECT_FALSE((*db)->Ping().has_value());
}

TEST_F(MysqlTest, ConnectsToLocalhostOverTcpAndSetsTheCharset) {
  mysql::Config config = db_->Settings();
  config.host = "localhost";  // the private server's socket is not the default one: TCP is the only way
  config.params["charset"] = "latin1";
  auto db = mysql::DB::Open(config);
  ASSERT_TRUE(db.has_value());
  auto row = (*db)->First("SELECT @@character_set_client AS cs, VERSION() AS v", Params{});
  ASSERT_TRUE(row.has_value()) << row.error().message;
  EXPECT_EQ(row->Text("cs"), "latin1");
  EXPECT_EQ((*db)->ServerVersion(), row->Text("v"));
  EXPECT_TRUE((*db)->IsMariaDB());
}

TEST_F(MysqlTest, BrokenConnectionIsReplacedOnNextUse) {
  // An idle connection that the server closed is dropped before use: the next
  // statement runs on a new connection.
  auto first = db_->First("SELECT CONNECTION_ID() AS id", Params{});
  ASSERT_TRUE(first.has_value());
  support::TestDb::Exec("quiz_mysql", "KILL " + first->Text("id"));
  auto next = db_->First("SELECT CONNECTION_ID() AS id", Params{});
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_NE(next->Text("id"), first->Text("id"));

  // A write whose connection breaks during the statement fails (it declares
  // no settling); the next use gets a new connection.
  std::thread killer([&] {
    for (int i = 0; i < 500; ++i) {
      std::string running = support::TestDb::Scalar(
          "quiz_mysql", "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'DO SLEEP(5)%'");
      if (!running.empty()) return support::TestDb::Exec("quiz_mysql", "KILL " + running);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto failed = db_->Write("DO SLEEP(5)", Params{});
  killer.join();
  ASSERT_FALSE(failed.has_value());
  auto after = db_->First("SELECT CONNECTION_ID() AS id", Params{});
  ASSERT_TRUE(after.has_value()) << after.error().message;
  EXPECT_NE(after->Text("id"), next->Text("id"));
}

TEST_F(MysqlTest, CallersShareABoundedPoolAndRunOnTheServerAtTheSameTime) {
  // Twice as many callers as connections, each holding its connection in a sleep:
  // the server shows exactly max_open of them running at once, then the rest.
  // Then each caller runs many short statements, handing connections back and
  // forth: none fails, and no more than max_open connections ever exist.
  constexpr unsigned kOpen = 4, kCallers = 8, kShort = 30;
  mysql::PoolOptions options;
  options.max_open = kOpen;
  options.max_idle = kOpen;
  auto db = mysql::DB::Open(db_->Settings(), options);
  ASSERT_TRUE(db.has_value());
  std::atomic<int> failures{0};
  std::atomic<unsigned> slept{0};
  std::mutex mu;
  std::set<std::string> connections;
  std::vector<std::thread> callers;
  for (unsigned i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      if (!(*db)->Query("SELECT SLEEP(1) AS pool_probe", Params{})) ++failures;
      ++slept;
      for (unsigned n = 0; n < kShort; ++n) {
        auto row = (*db)->First("SELECT CONNECTION_ID() AS id", Params{});
        std::lock_guard lock(mu);
        if (row) connections.insert(row->Text("id"));
        else ++failures;
      }
    });
  }
  const std::string busy =
      "SELECT count(DISTINCT ID) FROM information_schema.processlist "
      "WHERE INFO LIKE 'SELECT SLEEP(1) AS pool_probe%' AND ID <> CONNECTION_ID()";
  unsigned most = 0;
  std::string probe_error;  // a failed look at the process list is retried, never left unjoined
  while (slept < kCallers) {
    try {
      most = std::max(most, static_cast<unsigned>(std::stoul(support::TestDb::Scalar("quiz_mysql", busy))));
    } catch (const std::exception& e) {
      probe_error = e.what();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (auto& t : callers) t.join();
  if (most != kOpen) ADD_FAILURE() << "last failed look at the process list: " << probe_error;
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(most, kOpen);
  EXPECT_LE(connections.size(), kOpen);
}

TEST_F(MysqlTest, WritesAreCommittedAndReportRowsAffected) {
  ASSERT_TRUE(db_->Write("INSERT INTO t (id, n) VALUES (?, ?)", Params{std::string("w1"), int64_t{1}}).has_value());
  ASSERT_TRUE(db_->Write("INSERT INTO t (id, n) VALUES (?, ?)", Params{std::string("w2"), int64_t{1}}).has_value());
  auto changed = db_->Write("UPDATE t SET n = ? WHERE id LIKE ?", Params{int64_t{7}, std::string("w%")});
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(*changed, 2u);
  // Another session sees the rows: every write was committed.
  EXPECT_EQ(support::TestDb::Scalar("quiz_mysql", "SELECT sum(n) FROM t WHERE id LIKE 'w%'"), "14");
  auto none = db_->Write("DELETE FROM t WHERE id = ?", Params{std::string("absent")});
  ASSERT_TRUE(none.has_value());  // matching nothing is no error
  EXPECT_EQ(*none, 0u);
}

// A write commits on its own also where the server's default leaves sessions
// without autocommit; otherwise it would be rolled back when its connection closes.
TEST(MysqlAutocommit, WritesCommitWhereTheServerDefaultIsNoAutocommit) {
  support::PrivateDb server("--autocommit=0");
  support::Session(server, "tavolen_quiz").Run("CREATE DATABASE quiz_ac");
  auto config = mysql::ParseDSN("tavolen@tcp(127.0.0.1:" + std::to_string(server.Port()) + ")/quiz_ac");
  ASSERT_TRUE(config.has_value()) << config.error().message;
  {
    auto db = mysql::DB::Open(*config);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    ASSERT_TRUE((*db)->Exec("CREATE TABLE t (id int PRIMARY KEY)", Params{}).has_value());
    ASSERT_TRUE((*db)->Write("INSERT INTO t VALUES (?)", Params{int64_t{1}}).has_value());
  }  // the pool closes its connections
  auto db = mysql::DB::Open(*config);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  auto count = (*db)->Count("SELECT count(*) FROM t", Params{});
  ASSERT_TRUE(count.has_value()) << count.error().message;
  EXPECT_EQ(*count, 1);
}

// A write that the server rolls back as a deadlock victim (nothing of it was
// applied) runs once more and succeeds; the database log shows the retry.
TEST_F(MysqlTest, ATransactionRolledBackByADeadlockRunsOnceMore) {
  ASSERT_TRUE(db_->Exec("CREATE TABLE dl (id int PRIMARY KEY, v int)", Params{}));
  ASSERT_TRUE(db_->Exec("INSERT INTO dl SELECT seq, 0 FROM seq_1_to_100", Params{}));
  support::Session other(support::TestDb::Port(), "quiz_mysql");
  // The other transaction holds rows 2..100: it is the heavier one, so the
  // server picks the pool's transaction as the victim.
  other.Run("START TRANSACTION");
  other.Run("UPDATE dl SET v = v + 1 WHERE id >= 2");
  dbtest::CaptureStdout capture;
  std::optional<core::Result<uint64_t>> written;
  std::thread writer([&] { written = db_->Write("UPDATE dl SET v = v + 10 WHERE id IN (1, 2)", Params{}); });
  bool waiting = false;
  for (int i = 0; i < 500 && !waiting; ++i) {
    waiting = support::TestDb::Scalar("quiz_mysql",
                                      "SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                      "WHERE INFO LIKE 'UPDATE dl SET v = v + 10%'") != "0";
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Row 1 is locked a moment after the statement starts; then it waits on row 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (!waiting) writer.join();
  ASSERT_TRUE(waiting);
  other.Run("UPDATE dl SET v = v + 1 WHERE id = 1");  // closes the cycle: the pool's write is rolled back
  other.Run("COMMIT");
  writer.join();
  const std::string out = capture.Finish();
  ASSERT_TRUE(written.has_value());
  ASSERT_TRUE(written->has_value()) << written->error().message;
  EXPECT_EQ(**written, 2u);
  EXPECT_EQ(support::TestDb::Scalar("quiz_mysql", "SELECT GROUP_CONCAT(v ORDER BY id) FROM dl WHERE id <= 3"),
            "11,11,1");
  EXPECT_THAT(out, HasSubstr("Error 1213 (40001): Deadlock found"));
  EXPECT_THAT(out, HasSubstr("[retrying: rolled back]"));
  EXPECT_THAT(out, HasSubstr("UPDATE dl SET v = v + 10 WHERE id IN (1, 2)"));
}

// A write that declares no settling and whose connection breaks while it runs
// (here killed while it waits on a row lock) may or may not have been applied:
// it fails, and is never sent again, neither on another connection nor once
// the lock is free.
TEST_F(MysqlTest, AWriteWhoseConnectionBreaksIsNotSentAgain) {
  ASSERT_TRUE(db_->Exec("CREATE TABLE kw (id int PRIMARY KEY, n int)", Params{}));
  ASSERT_TRUE(db_->Exec("INSERT INTO kw VALUES (1, 0)", Params{}));
  auto db = mysql::DB::Open(db_->Settings());
  ASSERT_TRUE(db.has_value());
  dbtest::Recorder sent(**db);
  support::Session holder(support::TestDb::Port(), "quiz_mysql");
  holder.Run("START TRANSACTION");
  holder.Run("SELECT * FROM kw WHERE id = 1 FOR UPDATE");
  dbtest::CaptureStdout capture;
  const std::string update = "UPDATE kw SET n = n + 1 WHERE id = 1";
  std::optional<core::Result<uint64_t>> written;
  std::thread writer([&] { written = (*db)->Write(update, Params{}); });
  std::string victim;
  for (int i = 0; i < 500 && victim.empty(); ++i) {
    victim = support::TestDb::Scalar(
        "quiz_mysql", "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'UPDATE kw SET n = n + 1%'");
    if (victim.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!victim.empty()) {
    support::TestDb::Exec("quiz_mysql", "KILL " + victim);
    // The killed session is gone before the lock is released: its statement was not applied.
    for (int i = 0; i < 500; ++i) {
      if (support::TestDb::Scalar("quiz_mysql",
                                  "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + victim) == "0")
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  holder.Run("COMMIT");  // a write sent again would now go through
  writer.join();
  const std::string out = capture.Finish();
  ASSERT_FALSE(victim.empty()) << "the write never reached the database";
  ASSERT_TRUE(written.has_value());
  EXPECT_THAT(sent.Take(), ::testing::ElementsAre(update));
  EXPECT_EQ(support::TestDb::Scalar("quiz_mysql", "SELECT n FROM kw WHERE id = 1"), "0");
  EXPECT_THAT(out, ::testing::Not(HasSubstr("retrying")));
  ASSERT_FALSE(written->has_value()) << "the write succeeded after its connection was killed";
  EXPECT_THAT(out, HasSubstr(written->error().message));  // logged as failed
}

}  // namespace
