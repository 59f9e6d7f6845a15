// What a failed statement tells its caller besides the text: whether nothing
// matched, nothing was sent, or a write may have been applied.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "tests/integration/database/harness.hpp"

namespace {

using Params = std::vector<mysql::Param>;
using core::ErrorKind;

constexpr const char* kDb = "quiz_mysql_kinds";

// The server connection id running a statement that starts with `prefix`,
// once it shows in the process list; empty when none showed within 5 s.
std::string WhenRunning(const std::string& prefix) {
  for (int i = 0; i < 500; ++i) {
    std::string id = support::TestDb::Scalar(
        kDb, "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE '" + prefix + "%'");
    if (!id.empty()) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

bool KillWhenRunning(const std::string& prefix) {
  std::string id = WhenRunning(prefix);
  if (!id.empty()) support::TestDb::Exec(kDb, "KILL " + id);
  return !id.empty();
}

class ErrorKindTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = dbtest::Fresh(kDb);
    auto made = db_->Exec("CREATE TABLE t (id varchar(40) PRIMARY KEY, n bigint)", Params{});
    ASSERT_TRUE(made.has_value()) << made.error().message;
    ASSERT_TRUE(db_->Write("INSERT INTO t VALUES ('dup', 1)", Params{}).has_value());
  }
  static void TearDownTestSuite() { db_.reset(); }
  static inline std::shared_ptr<mysql::DB> db_;
};

TEST_F(ErrorKindTest, RefusedStatementsAndMissingRowsKeepTheirKinds) {
  auto dup = db_->Write("INSERT INTO t VALUES ('dup', 2)", Params{});
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().kind, ErrorKind::kInvalid) << dup.error().message;

  auto none = db_->First("SELECT * FROM t WHERE id = ?", Params{std::string("absent")});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, ErrorKind::kNotFound);
  EXPECT_EQ(none.error().message, "record not found");
}

TEST_F(ErrorKindTest, NoConnectionMeansUnavailable) {
  mysql::Config config = db_->Settings();
  config.port = 1;  // nothing listens there
  auto db = mysql::DB::Open(config);
  ASSERT_TRUE(db.has_value());
  auto rows = (*db)->Query("SELECT 1", Params{});
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind, ErrorKind::kUnavailable) << rows.error().message;

  // The only pool connection is held by a slow statement: the next caller
  // gives up after the pool deadline with nothing sent.
  config = db_->Settings();
  config.params["poolTimeout"] = "200ms";
  mysql::PoolOptions one;
  one.max_open = 1;
  auto small = mysql::DB::Open(config, one);
  ASSERT_TRUE(small.has_value());
  auto slow = std::async(std::launch::async, [&] { return (*small)->Query("SELECT SLEEP(2)", Params{}); });
  ASSERT_FALSE(WhenRunning("SELECT SLEEP(2)").empty());
  auto waited = (*small)->Query("SELECT 1", Params{});
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().kind, ErrorKind::kUnavailable) << waited.error().message;
  EXPECT_TRUE(slow.get().has_value());
}

// A write whose connection breaks while it runs may have been applied; a read
// broken twice is a broken connection (broken_connections_test.cpp).
TEST_F(ErrorKindTest, AWriteWhoseConnectionBreaksHasAnUnknownOutcome) {
  const char* sql = "INSERT INTO t SELECT UUID(), SLEEP(5)";  // runs about 5 s unless killed
  auto killed = std::async(std::launch::async, [&] { return KillWhenRunning(sql); });
  auto written = db_->Write(sql, Params{});
  ASSERT_TRUE(killed.get());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ErrorKind::kUnknownOutcome) << written.error().message;
}

}  // namespace
