// Statements whose connection breaks: a read runs again on a fresh
// connection; a write whose answer was lost is settled before its caller hears
// of it, so that nothing is applied twice; a database that stays unreachable
// still fails with the client's text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/integration/database/harness.hpp"
#include "tests/integration/mysql/cut_proxy.hpp"

namespace {

using Params = std::vector<mysql::Param>;
using core::ErrorKind;
using dbtest::CutProxy;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kDb = "quiz_mysql_broken";

std::string Scalar(const std::string& sql) { return support::TestDb::Scalar(kDb, sql); }

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Kills the connection running a statement that starts with `prefix` and is
// not `except`; returns its id, or "" when none ran within 5 s.
std::string KillRunning(const std::string& prefix, const std::string& except = "0") {
  for (int i = 0; i < 500; ++i) {
    std::string id = Scalar("SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE '" + prefix +
                            "%' AND ID <> " + except + " AND COMMAND <> 'Killed'");
    if (!id.empty()) {
      support::TestDb::Exec(kDb, "KILL " + id);
      return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

class BrokenConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = dbtest::Fresh(kDb);
    auto made = db_->Exec("CREATE TABLE w (id varchar(40) PRIMARY KEY, name varchar(40) UNIQUE, n int)", Params{});
    ASSERT_TRUE(made.has_value()) << made.error().message;
  }
  static void TearDownTestSuite() { db_.reset(); }

  // A pool of one connection through `proxy`.
  static std::shared_ptr<mysql::DB> Through(const CutProxy& proxy) {
    mysql::Config config = db_->Settings();
    config.port = proxy.Port();
    mysql::PoolOptions one;
    one.max_open = 1;
    auto db = mysql::DB::Open(config, one);
    if (!db) throw std::runtime_error(db.error().message);
    return *db;
  }

  static inline std::shared_ptr<mysql::DB> db_;
};

TEST_F(BrokenConnectionTest, AReadWhoseConnectionBreaksRunsAgainOnAFreshConnection) {
  const std::string sql = "SELECT SLEEP(1) AS s, CONNECTION_ID() AS id";
  {
    dbtest::CaptureStdout capture;
    auto killed = std::async(std::launch::async, [&] { return KillRunning("SELECT SLEEP(1)"); });
    auto row = db_->First(sql, Params{});
    const std::string victim = killed.get();
    const std::string out = capture.Finish();
    ASSERT_FALSE(victim.empty());
    ASSERT_TRUE(row.has_value()) << row.error().message;
    EXPECT_NE(row->Text("id"), victim);
    EXPECT_EQ(Occurrences(out, "[retrying: connection lost]"), 1u) << out;
    EXPECT_THAT(out, HasSubstr("Lost connection to server during query"));
  }
  // Broken on every try (the first and six more): the caller hears of it, as
  // a broken connection.
  auto killer = std::async(std::launch::async, [&] {
    std::string last = "0";
    for (int k = 0; k < 7; ++k) {
      last = KillRunning("SELECT SLEEP(1)", last);
      if (last.empty()) return false;
    }
    return true;
  });
  auto row = db_->First(sql, Params{});
  ASSERT_TRUE(killer.get());
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error().kind, ErrorKind::kBrokenConnection) << row.error().message;
}

// Through a proxy that cuts the connection either before the statement reaches
// the server (not applied) or after the server answered (applied, answer lost).
TEST_F(BrokenConnectionTest, AWriteOfUnknownOutcomeIsSettledWithoutBeingDoubled) {
  const std::string insert = "INSERT INTO w (id, name, n) VALUES (?, ?, ?)";
  const std::string check = "SELECT id FROM w WHERE id = ?";
  const std::string update = "UPDATE w SET name = ?, n = ? WHERE id = ?";
  const std::string remove = "DELETE FROM w WHERE id = ?";
  struct Case {
    std::string name;
    CutProxy::Way cut;
    enum { kInsert, kUpdate, kDelete } write;
    std::vector<std::string> sent;  // the statement texts, in order
    std::string row;                // the row's name and n afterwards; "" when gone
  };
  const Case cases[] = {
      {"insert-applied", CutProxy::Way::kToClient, Case::kInsert, {insert, check}, "insert-applied 1"},
      {"insert-lost", CutProxy::Way::kToServer, Case::kInsert, {insert, check, insert}, "insert-lost 1"},
      {"update-applied", CutProxy::Way::kToClient, Case::kUpdate, {update, update}, "update-applied 2"},
      {"update-lost", CutProxy::Way::kToServer, Case::kUpdate, {update, update}, "update-lost 2"},
      {"delete-applied", CutProxy::Way::kToClient, Case::kDelete, {remove, remove}, ""},
      {"delete-lost", CutProxy::Way::kToServer, Case::kDelete, {remove, remove}, ""},
  };
  CutProxy proxy(support::TestDb::Port());
  auto db = Through(proxy);
  dbtest::Recorder sent(*db);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "id-" + c.name;
    auto settle = c.write == Case::kInsert ? mysql::Settle::ByKey({check, Params{id}})
                                           : mysql::Settle::BySendingAgain();
    std::string sql = c.write == Case::kInsert ? insert : c.write == Case::kUpdate ? update : remove;
    Params values = c.write == Case::kInsert   ? Params{id, c.name, int64_t{1}}
                    : c.write == Case::kUpdate ? Params{c.name, int64_t{2}, id}
                                               : Params{id};
    if (c.write != Case::kInsert)
      support::TestDb::Exec(kDb, "INSERT INTO w VALUES ('" + id + "', 'before-" + c.name + "', 0)");
    // The statement is prepared on the connection first, so that the cut meets its execution.
    ASSERT_TRUE(db->Write(sql, c.write == Case::kInsert ? Params{"warm-" + id, "warm-" + c.name, int64_t{0}}
                                                        : c.write == Case::kUpdate ? Params{"x", int64_t{0}, "none"}
                                                                                   : Params{"none"},
                          settle));
    sent.Take();
    const int cuts = proxy.Cuts();
    dbtest::CaptureStdout capture;
    proxy.CutNext(c.cut);
    auto written = db->Write(sql, values, settle);
    const std::string out = capture.Finish();
    ASSERT_EQ(proxy.Cuts(), cuts + 1) << "the connection was not cut";
    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_THAT(sent.Take(), ElementsAreArray(c.sent));
    EXPECT_EQ(Occurrences(out, "[settling: connection lost while it ran]"), 1u) << out;
    EXPECT_EQ(Scalar("SELECT CONCAT(name, ' ', n) FROM w WHERE id = '" + id + "'"), c.row);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM w WHERE name = '" + c.name + "'"), c.row.empty() ? "0" : "1");
  }

  // A write that declares no settling is not sent again: it may have been applied.
  ASSERT_TRUE(db->Write(update, Params{std::string("x"), int64_t{0}, std::string("none")}));
  sent.Take();
  proxy.CutNext(CutProxy::Way::kToClient);
  auto unsettled = db->Write(update, Params{std::string("plain"), int64_t{3}, std::string("id-update-lost")});
  ASSERT_FALSE(unsettled.has_value());
  EXPECT_EQ(unsettled.error().kind, ErrorKind::kUnknownOutcome);
  EXPECT_THAT(sent.Take(), ElementsAreArray({update}));
  EXPECT_EQ(Scalar("SELECT CONCAT(name, ' ', n) FROM w WHERE id = 'id-update-lost'"), "plain 3");
}

// Nothing listens, or the proxy accepts and closes at once (its node died):
// the statement is tried six more times, spaced, then fails with the client's text.
TEST_F(BrokenConnectionTest, AnUnreachableDatabaseStillFailsWithTheClientsText) {
  mysql::Config config = db_->Settings();
  config.port = 1;
  auto refused = mysql::DB::Open(config);
  ASSERT_TRUE(refused.has_value());
  dbtest::CaptureStdout capture;
  auto rows = (*refused)->Query("SELECT 1", Params{});
  auto written = (*refused)->Write(
      "INSERT INTO w (id, name, n) VALUES (?, ?, ?)", Params{std::string("never"), std::string("never"), int64_t{0}},
      mysql::Settle::ByKey({"SELECT id FROM w WHERE id = ?", Params{std::string("never")}}));
  std::string out = capture.Finish();
  for (const auto* error : {&rows.error(), &written.error()}) {
    EXPECT_EQ(error->kind, ErrorKind::kUnavailable);
    EXPECT_THAT(error->message, StartsWith("Can't connect to server on '127.0.0.1'"));
  }
  EXPECT_EQ(Occurrences(out, "[retrying: connection lost]"), 12u) << out;

  // The answer of an INSERT is lost, and the database then stays out of reach:
  // its outcome is unknown, and the client's text says why.
  CutProxy proxy(support::TestDb::Port());
  auto db = Through(proxy);
  const mysql::Settle settle = mysql::Settle::ByKey({"SELECT id FROM w WHERE id = ?", Params{std::string("gone")}});
  const std::string insert = "INSERT INTO w (id, name, n) VALUES (?, ?, ?)";
  ASSERT_TRUE(db->Write(insert, Params{std::string("warm-gone"), std::string("warm-gone"), int64_t{0}}, settle));
  proxy.CloseNew(true);
  proxy.CutNext(CutProxy::Way::kToClient);
  auto lost = db->Write(insert, Params{std::string("gone"), std::string("gone"), int64_t{0}}, settle);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().kind, ErrorKind::kUnknownOutcome);
  EXPECT_THAT(lost.error().message, StartsWith("Lost connection to server at 'handshake"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM w WHERE id = 'gone'"), "1");  // applied once, never twice
}

}  // namespace
