#include <gtest/gtest.h>

#include "platform/mysql/log.hpp"

namespace {

// A location inside this file at a known line.
std::source_location Here() { return std::source_location::current(); }

TEST(DatabaseLog, EntriesHaveTheirFixedColouredForm) {
  std::source_location where = Here();
  std::string at = std::string(where.file_name()) + ":" + std::to_string(where.line());
  const std::string stamp = "2024/01/02 03:04:05";
  const std::string sql = "SELECT * FROM `user` WHERE id = ? ORDER BY `user`.`id` LIMIT 1";

  EXPECT_EQ(mysql::FailedEntry(stamp, where, "record not found", 0.4321, 0, sql),
            "\r\n2024/01/02 03:04:05 \033[31;1m" + at + "\033[0m \033[35;1mrecord not found\033[0m\n"
            "\033[33m[0.432ms] \033[0m\033[34;1m[rows:0]\033[0m " + sql + "\n");
  EXPECT_EQ(mysql::FailedEntry(stamp, where, "boom", 12, std::nullopt, "SELECT 1"),
            "\r\n2024/01/02 03:04:05 \033[31;1m" + at + "\033[0m \033[35;1mboom\033[0m\n"
            "\033[33m[12.000ms] \033[0m\033[34;1m[rows:-]\033[0m SELECT 1\n");
  EXPECT_EQ(mysql::SlowEntry(stamp, where, 250.5, 3, "SELECT SLEEP(?)"),
            "\r\n2024/01/02 03:04:05 \033[32m" + at + "\033[0m \033[33mSLOW SQL >= 200ms\033[0m\n"
            "\033[31;1m[250.500ms] \033[0m\033[33m[rows:3]\033[0m \033[35mSELECT SLEEP(?)\033[0m\n");
  EXPECT_EQ(mysql::OpenFailureEntry(stamp, where, "dial failed"),
            "\r\n2024/01/02 03:04:05 \033[35m" + at + "\033[0m\n"
            "\033[31m[error] \033[0mfailed to initialize database, got error dial failed\n");
}

TEST(DatabaseLog, LocationIsRelativeToTheRepository) {
  EXPECT_STREQ(Here().file_name(), "tests/unit/mysql/log_test.cpp");
}

}  // namespace
