/*
 * Runs ParseDate over two tables: texts it must turn into midnight UTC, and texts it must refuse
 * with an exact message. Accepted values are checked through FormatRFC3339 and FormatLong as well
 * as through their fields, so a change in either formatter can fail these cases too. Refused texts
 * are compared on the whole message, which fixes both the wording and the order in which the parts
 * of a date are judged.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/time/time.hpp"

namespace {

TEST(ParseDate, AcceptsCalendarDatesAsMidnightUtc) {
  // The rows take in the leap days of 2024 and of 2000, a century year divisible by 400, a day
  // before the Unix epoch, and the first and last dates with a four-digit year.
  const std::pair<std::string, std::string> cases[] = {
      {"2023-11-10", "2023-11-10T00:00:00Z"}, {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"2000-02-29", "2000-02-29T00:00:00Z"}, {"1969-12-31", "1969-12-31T00:00:00Z"},
      {"0001-01-01", "0001-01-01T00:00:00Z"}, {"9999-12-31", "9999-12-31T00:00:00Z"},
  };
  for (const auto& [in, rfc] : cases) {
    auto t = timeutil::ParseDate(in);
    ASSERT_TRUE(t) << in << ": " << t.error().message;
    EXPECT_TRUE(t->utc);
    EXPECT_EQ(t->offset, 0);
    EXPECT_EQ(timeutil::FormatRFC3339(*t), rfc);
  }
  // 19671 whole days of 86400 seconds, so the time of day is exactly zero.
  EXPECT_EQ(timeutil::ParseDate("2023-11-10")->unix, 1699574400);
  EXPECT_TRUE(timeutil::ParseDate("0001-01-01")->IsZero());
  EXPECT_EQ(timeutil::FormatLong(*timeutil::ParseDate("2023-11-10")),
            "2023-11-10 00:00:00 +0000 UTC");
}

TEST(ParseDate, ErrorMessages) {
  // The text after "cannot parse" is what is left from the failing element on: in 2023-1-10 the
  // year and the first dash are already consumed, so "1-10" is reported against the two-digit
  // month "01".
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(parsing time "" as "2006-01-02": cannot parse "" as "2006")"},
      {"2023/11/10", R"(parsing time "2023/11/10" as "2006-01-02": cannot parse "/11/10" as "-")"},
      {"23-11-10", R"(parsing time "23-11-10" as "2006-01-02": cannot parse "23-11-10" as "2006")"},
      {"2a23-11-10",
       R"(parsing time "2a23-11-10" as "2006-01-02": cannot parse "2a23-11-10" as "2006")"},
      {" 2023-11-10",
       R"(parsing time " 2023-11-10" as "2006-01-02": cannot parse " 2023-11-10" as "2006")"},
      {"2023-1-10", R"(parsing time "2023-1-10" as "2006-01-02": cannot parse "1-10" as "01")"},
      {"2023-11-1", R"(parsing time "2023-11-1" as "2006-01-02": cannot parse "1" as "02")"},
      {"2023-11", R"(parsing time "2023-11" as "2006-01-02": cannot parse "" as "-")"},
      {"2023-11-10T00:00:00+09:00",
       R"(parsing time "2023-11-10T00:00:00+09:00": extra text: "T00:00:00+09:00")"},
      {"2023-13-01", R"(parsing time "2023-13-01": month out of range)"},
      {"2023-00-10", R"(parsing time "2023-00-10": month out of range)"},
      // The month is judged before the day is read.
      {"2023-13-xx", R"(parsing time "2023-13-xx": month out of range)"},
      {"2023-02-30", R"(parsing time "2023-02-30": day out of range)"},
      {"2023-02-29", R"(parsing time "2023-02-29": day out of range)"},
      {"1900-02-29", R"(parsing time "1900-02-29": day out of range)"},
      {"2023-04-31", R"(parsing time "2023-04-31": day out of range)"},
      {"2023-11-00", R"(parsing time "2023-11-00": day out of range)"},
      // The day is judged after the whole text.
      {"2023-02-30x", R"(parsing time "2023-02-30x": extra text: "x")"},
      // Quoting of unusual bytes in the input.
      {"2023-11-10\n", R"(parsing time "2023-11-10\x0a": extra text: "\x0a")"},
      {"2023-11-1\xc3\xa9",
       R"(parsing time "2023-11-1\xc3\xa9" as "2006-01-02": cannot parse "1\xc3\xa9" as "02")"},
      {"2023-\"1\\", R"(parsing time "2023-\"1\\" as "2006-01-02": cannot parse "\"1\\" as "01")"},
  };
  for (const auto& [in, message] : cases) {
    auto t = timeutil::ParseDate(in);
    ASSERT_FALSE(t) << in;
    EXPECT_EQ(t.error().message, message);
  }
}

}  // namespace
