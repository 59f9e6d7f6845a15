/*
 * Checks how list requests turn query text into numbers and how a list handler answers. ParseInt64
 * is tried on bare strings first; ReadPaging then takes whole query strings, where the same
 * reasons come back inside a JSON body with status 400. ServeList comes last, with lambdas in
 * place of the page query, the count query and the renderer. Each test walks a table, and those
 * that need a request build a new request, response and context per row, so an answer committed
 * for one row cannot affect the next.
 */
#include "internal/controllers/paging.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using controllers::ParseInt64;
using controllers::ReadPaging;
using controllers::ServeList;

// An empty error marks a row that must convert; in the other rows value is a filler 0 that is not
// compared.
struct ParseCase {
  std::string text;
  int64_t value;  // when error is empty
  std::string error;
};

TEST(ParseInt64, ConvertsOrQuotesTheReason) {
  // The limits are tried on both sides: 9223372036854775807 converts and one more does not, while
  // the negative side reaches one further, to -9223372036854775808. 18446744073709551616 is 2^64,
  // which arithmetic wrapping at 64 bits would turn into 0. In the expected texts, raw strings
  // make \x00 and \x0a four visible characters each, so control and non-ASCII bytes must be quoted
  // as hex escapes, byte by byte.
  const ParseCase cases[] = {
      {"0", 0, ""},
      {"+5", 5, ""},
      {"-5", -5, ""},
      {"007", 7, ""},
      {"-0", 0, ""},
      {"9223372036854775807", std::numeric_limits<int64_t>::max(), ""},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min(), ""},
      {"9223372036854775808", 0, R"(parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809", 0, R"(parsing "-9223372036854775809": value out of range)"},
      {"99999999999999999999", 0, R"(parsing "99999999999999999999": value out of range)"},
      {"18446744073709551616", 0, R"(parsing "18446744073709551616": value out of range)"},
      // Scanned left to right: the overflow comes before the stray letter.
      {"99999999999999999999x", 0, R"(parsing "99999999999999999999x": value out of range)"},
      {"12x99999999999999999999", 0, R"(parsing "12x99999999999999999999": invalid syntax)"},
      {"", 0, R"(parsing "": invalid syntax)"},
      {"+", 0, R"(parsing "+": invalid syntax)"},
      {"-", 0, R"(parsing "-": invalid syntax)"},
      {"abc", 0, R"(parsing "abc": invalid syntax)"},
      {" 1", 0, R"(parsing " 1": invalid syntax)"},
      {"1 ", 0, R"(parsing "1 ": invalid syntax)"},
      {"1.5", 0, R"(parsing "1.5": invalid syntax)"},
      {"1e3", 0, R"(parsing "1e3": invalid syntax)"},
      {"0x10", 0, R"(parsing "0x10": invalid syntax)"},
      {"--1", 0, R"(parsing "--1": invalid syntax)"},
      {"+-1", 0, R"(parsing "+-1": invalid syntax)"},
      {"1_000", 0, R"(parsing "1_000": invalid syntax)"},
      {"a\"b\\c", 0, R"(parsing "a\"b\\c": invalid syntax)"},
      {std::string("1\x00", 2), 0, R"(parsing "1\x00": invalid syntax)"},
      {"\n", 0, R"(parsing "\x0a": invalid syntax)"},
      {"\xc3\xa9", 0, R"(parsing "\xc3\xa9": invalid syntax)"},
  };
  for (const auto& tc : cases) {
    auto got = ParseInt64(tc.text);
    if (tc.error.empty()) {
      // The streamed text is evaluated only when the assertion fails, so error() is not touched on
      // a converted value; the same holds for *got in the other branch.
      ASSERT_TRUE(got.has_value()) << tc.text << ": " << got.error().message;
      EXPECT_EQ(*got, tc.value) << tc.text;
    } else {
      ASSERT_FALSE(got.has_value()) << tc.text << " gave " << *got;
      EXPECT_EQ(got.error().message, tc.error) << tc.text;
    }
  }
}

// The row expects success when body is empty, and only then are page and limit compared.
struct PagingCase {
  std::string query;
  int64_t page, limit;  // when body is empty
  std::string body;     // the 400 answer otherwise
};

TEST(ReadPaging, DefaultsConversionsAndRefusals) {
  // The range rows follow (page - 1) * limit. Page 4611686018427387904 (2^62) with limit 2 gives
  // 2^63 - 2, which fits; one page more gives 2^63, which does not. Page -9223372036854775807 with
  // limit -1 gives -2^63 times -1, again 2^63. The lowest page already overflows at page - 1. When
  // both parameters are bad, the page is the one reported, and a range error quotes the page even
  // though the limit takes part in it.
  const PagingCase cases[] = {
      {"", 1, 10, ""},
      {"q=x", 1, 10, ""},
      {"page=2&limit=5", 2, 5, ""},
      {"page=3&page=x&limit=7&limit=0", 3, 7, ""},  // the first occurrence counts
      {"page=%2B2", 2, 10, ""},
      {"page=0&limit=-1", 0, -1, ""},
      {"page=-4", -4, 10, ""},
      {"page=4611686018427387904&limit=2", 4611686018427387904, 2, ""},
      {"page=", 0, 0, R"({"error":"parsing \"\": invalid syntax"})"},
      {"page=abc", 0, 0, R"({"error":"parsing \"abc\": invalid syntax"})"},
      {"page=x&limit=y", 0, 0, R"({"error":"parsing \"x\": invalid syntax"})"},
      {"limit=", 0, 0, R"({"error":"parsing \"\": invalid syntax"})"},
      {"limit=99999999999999999999", 0, 0,
       R"({"error":"parsing \"99999999999999999999\": value out of range"})"},
      {"limit=0", 0, 0, R"({"error":"parsing \"0\": a page size of zero is not allowed"})"},
      {"limit=-00", 0, 0, R"({"error":"parsing \"-00\": a page size of zero is not allowed"})"},
      {"page=x&limit=0", 0, 0, R"({"error":"parsing \"x\": invalid syntax"})"},
      // (page - 1) * limit must stay inside the 64-bit range.
      {"page=4611686018427387905&limit=2", 0, 0,
       R"({"error":"parsing \"4611686018427387905\": value out of range"})"},
      {"page=-9223372036854775808", 0, 0,
       R"({"error":"parsing \"-9223372036854775808\": value out of range"})"},
      {"page=9223372036854775807&limit=-1", 9223372036854775807, -1, ""},
      {"page=-9223372036854775807&limit=-1", 0, 0,
       R"({"error":"parsing \"-9223372036854775807\": value out of range"})"},
  };
  for (const auto& tc : cases) {
    web::Request req;
    req.method = "GET";
    // The first row leaves a bare "?" at the end of the target, so an empty query must give the
    // defaults 1 and 10.
    req.SetTarget("/list?" + tc.query);
    web::Response res;
    web::Context c(req, res);
    auto got = ReadPaging(c);
    if (tc.body.empty()) {
      ASSERT_TRUE(got.has_value()) << tc.query << ": " << res.Body();
      EXPECT_EQ(got->page, tc.page) << tc.query;
      EXPECT_EQ(got->limit, tc.limit) << tc.query;
      // On success ReadPaging must leave the response open, since the handler still has its own
      // answer to send. On failure it has already sent the 400 itself.
      EXPECT_FALSE(res.Committed()) << tc.query;
    } else {
      EXPECT_FALSE(got.has_value()) << tc.query;
      EXPECT_EQ(res.CommittedStatus(), 400) << tc.query;
      EXPECT_EQ(res.Body(), tc.body) << tc.query;
    }
  }
}

// A list handler's answer and its console lines when the page query or the count fails.
TEST(ServeList, AnswersTheFirstFailureAndNamesAFailedCount) {
  struct Case {
    const char* name;
    std::string list_error, total_error;  // empty: that query succeeds
    int status;
    std::string body, out;
    bool counted;  // whether the count query ran
  };
  // A failed page query ends the work: the count is not run and nothing is printed. A failed count
  // also answers 400, dropping the rows already read, and prints one line.
  const Case cases[] = {
      {"both succeed", "", "", 200, R"({"rows":2,"total":7,"page":2})", "", true},
      {"page query fails", "Error 1146 (42S02): no table", "", 400,
       R"({"error":"Error 1146 (42S02): no table"})", "", false},
      {"count fails", "", "Error 2013 (HY000): Lost connection", 400,
       R"({"error":"Error 2013 (HY000): Lost connection"})", "error : list\n", true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    web::Request req;
    req.method = "GET";
    req.SetTarget("/list?page=2&limit=5");
    web::Response res;
    web::Context c(req, res);
    bool counted = false;
    auto list = [&](const controllers::Paging&) -> core::Result<std::vector<int>> {
      if (!tc.list_error.empty()) return core::Fail(tc.list_error);
      return std::vector<int>{1, 2};
    };
    // The flag is set before the failure is returned, so a count that fails still shows as having
    // run.
    auto total = [&]() -> core::Result<int64_t> {
      counted = true;
      if (!tc.total_error.empty()) return core::Fail(tc.total_error);
      return 7;
    };
    auto render = [](std::vector<int> rows, int64_t count, const controllers::Paging& paging) {
      return R"({"rows":)" + std::to_string(rows.size()) + R"(,"total":)" + std::to_string(count) +
             R"(,"page":)" + std::to_string(paging.page) + "}";
    };
    ::testing::internal::CaptureStdout();
    // Nothing else runs while stdout is captured, so out holds the console lines of this call
    // alone.
    ServeList(c, list, total, render);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(res.CommittedStatus(), tc.status);
    EXPECT_EQ(res.Body(), tc.body);
    EXPECT_EQ(out, tc.out);
    EXPECT_EQ(counted, tc.counted);
  }
}

}  // namespace
