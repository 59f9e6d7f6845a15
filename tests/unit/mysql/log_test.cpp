/*
 * Fixes the shape of database log entries in their coloured text form and their JSON form. Time
 * stamp and source location are passed in by the tests, so whole entries can be compared without
 * depending on the clock. One test ties the two forms together by rebuilding the text from the
 * JSON members, which means that a value added to one form has to be added to the other.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <regex>
#include <string>

#include "platform/mysql/log.hpp"

namespace {

// A location inside this file at a known line.
std::source_location Here() { return std::source_location::current(); }

TEST(DatabaseLog, EntriesHaveTheirFixedColouredForm) {
  // current() is evaluated in the body of Here, so the line is the one inside Here and not this
  // one. The expected location is built from the result instead of being written out.
  std::source_location where = Here();
  std::string at = std::string(where.file_name()) + ":" + std::to_string(where.line());
  const std::string stamp = "2024/01/02 03:04:05";
  const std::string sql = "SELECT * FROM `user` WHERE id = ? ORDER BY `user`.`id` LIMIT 1";

  // Times are shown with three decimals, so 0.4321 becomes 0.432ms. A row count of 0 is a known
  // count and prints as 0.
  EXPECT_EQ(mysql::FailedEntry(stamp, where, "record not found", 0.4321, 0, sql),
            "\r\n2024/01/02 03:04:05 \033[31;1m" + at + "\033[0m \033[35;1mrecord not found\033[0m\n"
            "\033[33m[0.432ms] \033[0m\033[34;1m[rows:0]\033[0m " + sql + "\n");
  // With no row count known, the entry shows a dash instead of a number.
  EXPECT_EQ(mysql::FailedEntry(stamp, where, "boom", 12, std::nullopt, "SELECT 1"),
            "\r\n2024/01/02 03:04:05 \033[31;1m" + at + "\033[0m \033[35;1mboom\033[0m\n"
            "\033[33m[12.000ms] \033[0m\033[34;1m[rows:-]\033[0m SELECT 1\n");
  // No threshold is passed, so the 200ms in the heading is the default.
  EXPECT_EQ(mysql::SlowEntry(stamp, where, 250.5, 3, "SELECT SLEEP(?)"),
            "\r\n2024/01/02 03:04:05 \033[32m" + at + "\033[0m \033[33mSLOW SQL >= 200ms\033[0m\n"
            "\033[31;1m[250.500ms] \033[0m\033[33m[rows:3]\033[0m \033[35mSELECT SLEEP(?)\033[0m\n");
  EXPECT_EQ(mysql::OpenFailureEntry(stamp, where, "dial failed"),
            "\r\n2024/01/02 03:04:05 \033[35m" + at + "\033[0m\n"
            "\033[31m[error] \033[0mfailed to initialize database, got error dial failed\n");
}

TEST(DatabaseLog, RetryEntryHasItsFixedColouredForm) {
  std::source_location where = Here();
  std::string at = std::string(where.file_name()) + ":" + std::to_string(where.line());
  // Called without a reason, the entry reads as rolled back, which is thus the default.
  EXPECT_EQ(mysql::RetryEntry("2024/01/02 03:04:05", where, "Deadlock found", "INSERT INTO t VALUES (?)"),
            "\r\n2024/01/02 03:04:05 \033[33m" + at + "\033[0m \033[35;1mDeadlock found\033[0m\n"
            "\033[33m[retrying: rolled back]\033[0m INSERT INTO t VALUES (?)\n");
  // Each reason has its text, in both forms.
  const struct {
    mysql::RetryReason reason;
    const char* text;
  } reasons[] = {
      {mysql::RetryReason::kRolledBack, "retrying: rolled back"},
      {mysql::RetryReason::kConnectionLost, "retrying: connection lost"},
      {mysql::RetryReason::kOutcomeUnknown, "settling: connection lost while it ran"},
  };
  for (const auto& r : reasons) {
    SCOPED_TRACE(r.text);
    // Only the reason's text is looked for here: in brackets in the text form, and as the message
    // member in the JSON form.
    EXPECT_NE(mysql::RetryEntry("s", where, "e", "SELECT 1", r.reason).find("[" + std::string(r.text) + "]"),
              std::string::npos);
    EXPECT_NE(mysql::RetryJson("s", where, "e", "SELECT 1", r.reason)
                  .find("\"message\":\"" + std::string(r.text) + "\""),
              std::string::npos);
  }
}

TEST(DatabaseLog, JsonEntriesHaveTheirFixedForm) {
  std::source_location where = Here();
  std::string at = std::string(where.file_name()) + ":" + std::to_string(where.line());
  const std::string stamp = "2024/01/02 03:04:05";
  // The literals need the delimiter j because the logged SQL contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early. The final newline is added
  // outside the raw part, where \n is a real line break.
  const std::string head =
      R"j({"log":"database","time":"2024/01/02 03:04:05","location":")j" + at + R"j(",)j";
  // The statement holds a quote, a real line break and angle brackets, and each must come out
  // escaped. An unknown row count is null, and the time keeps its trailing zeros as 12.000.
  EXPECT_EQ(mysql::FailedJson(stamp, where, "boom", 12, std::nullopt, "SELECT '<\"\n>'"),
            head + R"j("error":"boom","elapsed_ms":12.000,"rows":null,"sql":"SELECT '\u003c\"\n\u003e'"})j"
                   "\n");
  EXPECT_EQ(mysql::SlowJson(stamp, where, 250.5, 3, "SELECT SLEEP(?)"),
            head + R"j("slow_ms":200,"elapsed_ms":250.500,"rows":3,"sql":"SELECT SLEEP(?)"})j" "\n");
  EXPECT_EQ(mysql::OpenFailureJson(stamp, where, "dial failed"),
            head + R"j("message":"failed to initialize database","error":"dial failed"})j" "\n");
  EXPECT_EQ(mysql::RetryJson(stamp, where, "Deadlock found", "INSERT INTO t VALUES (?)"),
            head + R"j("error":"Deadlock found","message":"retrying: rolled back",)j"
                   R"j("sql":"INSERT INTO t VALUES (?)"})j" "\n");
}

// Each JSON entry carries the values of its text entry: the text without its
// colours is rebuilt from the JSON members alone.
TEST(DatabaseLog, JsonEntriesCarryTheValuesOfTheTextEntries) {
  const std::source_location where = Here();
  const std::string stamp = "2024/01/02 03:04:05";
  // Holds a quote, a backslash and an escape byte, so that the round trip covers characters the
  // JSON form has to escape.
  const std::string sql = "SELECT * FROM `user` WHERE username = 'a\"b\\c\x1b[2J' LIMIT 1";
  const std::pair<std::string, std::string> cases[] = {
      {mysql::FailedEntry(stamp, where, "record not found", 0.4321, 0, sql),
       mysql::FailedJson(stamp, where, "record not found", 0.4321, 0, sql)},
      {mysql::FailedEntry(stamp, where, "Lost connection\nto server", 12, std::nullopt, "SELECT 1"),
       mysql::FailedJson(stamp, where, "Lost connection\nto server", 12, std::nullopt, "SELECT 1")},
      {mysql::SlowEntry(stamp, where, 250.5, 3, sql, std::chrono::milliseconds(100)),
       mysql::SlowJson(stamp, where, 250.5, 3, sql, std::chrono::milliseconds(100))},
      {mysql::OpenFailureEntry(stamp, where, "dial tcp: refused"),
       mysql::OpenFailureJson(stamp, where, "dial tcp: refused")},
      {mysql::RetryEntry(stamp, where, "Deadlock found", sql),
       mysql::RetryJson(stamp, where, "Deadlock found", sql)},
  };
  // Matches only sequences that end in m, which are the colours. The \x1b[2J within the statement
  // stays in the text and must therefore be recovered from the JSON.
  const std::regex colour("\033\\[[0-9;]*m");
  for (const auto& [text, json_line] : cases) {
    SCOPED_TRACE(json_line);
    // An entry has to be a single line: the only newline is the last character, even where the
    // error message contains one.
    ASSERT_EQ(json_line.find('\n'), json_line.size() - 1);
    EXPECT_EQ(json_line.find('\x1b'), std::string::npos);
    const boost::json::object o = boost::json::parse(json_line).as_object();
    // Turns a member back into the spelling of the text form: null becomes the dash used for
    // unknown rows, and an absent member becomes an empty string so that the branches below can
    // test for it.
    const auto member = [&](const char* name) {
      const auto* v = o.if_contains(name);
      if (!v) return std::string();
      if (v->is_string()) return std::string(v->as_string());
      if (v->is_null()) return std::string("-");
      if (v->is_double()) {  // the text shows milliseconds with three decimals
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.3f", v->as_double());
        return std::string(digits);
      }
      // Reached by the integers, such as the row count and the slow threshold, which print as
      // plain digits.
      return boost::json::serialize(*v);
    };
    EXPECT_EQ(member("log"), "database");
    std::string rebuilt = "\r\n" + member("time") + " " + member("location");
    // The kind of entry is recognised from its members alone: slow_ms marks a slow statement and
    // the fixed message an open failure. Failed and retried statements both begin with the error.
    if (o.contains("slow_ms")) {
      rebuilt += " SLOW SQL >= " + member("slow_ms") + "ms\n";
    } else if (member("message") == "failed to initialize database") {
      rebuilt += "\n[error] failed to initialize database, got error " + member("error") + "\n";
    } else {
      rebuilt += " " + member("error") + "\n";
    }
    // A timed entry ends with time, rows and statement. A retry has a statement but no time, so
    // its reason takes that place, and an open failure has neither and adds nothing.
    if (o.contains("elapsed_ms")) {
      rebuilt += "[" + member("elapsed_ms") + "ms] [rows:" + member("rows") + "] " + member("sql") + "\n";
    } else if (o.contains("sql")) {
      rebuilt += "[" + member("message") + "] " + member("sql") + "\n";
    }
    EXPECT_EQ(std::regex_replace(text, colour, ""), rebuilt);
  }
}

// Holds only if the build hands the compiler a path relative to the repository root, or maps it to
// one.
TEST(DatabaseLog, LocationIsRelativeToTheRepository) {
  EXPECT_STREQ(Here().file_name(), "tests/unit/mysql/log_test.cpp");
}

}  // namespace
