// The table definitions chosen for each server generation: time columns carry
// milliseconds except on servers before 5.6, which have no fractional seconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "internal/database/database.hpp"
#include "tests/support/version_db.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(MigrationForms, TimeColumnsFollowTheServerGeneration) {
  struct Case {
    const char* version;
    bool mariadb;
    const char* time_column;  // as declared in CREATE TABLE
  };
  const Case cases[] = {
      {"8.0.36", false, "`created_at` datetime(3) NULL"},
      {"5.7.44-log", false, "`created_at` datetime(3) NULL"},
      {"5.6.51", false, "`created_at` datetime(3) NULL"},
      {"5.5.62", false, "`created_at` datetime NULL"},
      {"5.1.73-community", false, "`created_at` datetime NULL"},
      {"10.11.6-MariaDB-0+deb12u1", true, "`created_at` datetime(3) NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    auto db = std::make_shared<support::VersionDb>(c.version, c.mariadb);
    database::DB = db;
    ::testing::internal::CaptureStdout();
    database::AutoMigrate();
    ::testing::internal::GetCapturedStdout();
    std::vector<std::string> created;
    for (const std::string& sql : db->Sent())
      if (sql.starts_with("CREATE TABLE")) created.push_back(sql);
    ASSERT_EQ(created.size(), 4u);  // no table exists on this handle
    for (const char* table : {"`user`", "`program`", "`quiz`"}) {
      const std::string& sql = *std::find_if(created.begin(), created.end(), [&](const std::string& s) {
        return s.starts_with(std::string("CREATE TABLE ") + table);
      });
      EXPECT_THAT(sql, HasSubstr(c.time_column)) << sql;
    }
    // The token stamps are declared literally whatever the server.
    EXPECT_THAT(created[1], HasSubstr("`created_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP"));
    if (std::string(c.time_column).find("(3)") == std::string::npos) {
      for (const std::string& sql : created) EXPECT_THAT(sql, Not(HasSubstr("datetime(3)"))) << sql;
    }
  }
  database::DB.reset();
}

}  // namespace
