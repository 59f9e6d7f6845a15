// The list convention as the program catalogue shows it: the page window, the
// envelope, and every way page and limit can fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/content/env.hpp"

namespace content {
namespace {

// 25 programs whose subjects contain "pgrow", row n created n seconds after the first.
void SeedPagingRows() {
  for (int n = 1; n <= 25; ++n) {
    char subject[16];
    std::snprintf(subject, sizeof subject, "pgrow-%02d", n);
    // Each row gets its own created_at second, so newest first has one possible order: pgrow-25
    // down to pgrow-01.
    Sql("INSERT INTO `program` (id, course, subject, content, tag, tags, status, publish_at, "
        "updated_at, created_at) "
        "VALUES (UUID(), 'c', '" +
        std::string(subject) +
        "', '', NULL, '', 'on', '2023-11-10', NOW(3), "
        "'2030-01-01 00:00:00' + INTERVAL " +
        std::to_string(n) + " SECOND)");
  }
}

// Subjects of rows from..to (newest first, so usually from > to).
std::vector<std::string> Rows(int from, int to) {
  std::vector<std::string> out;
  // The direction follows the arguments: Rows(5, 1) gives pgrow-05 down to pgrow-01, Rows(1, 5)
  // the reverse, and equal arguments give a single row.
  for (int n = from; from >= to ? n >= to : n <= to; from >= to ? --n : ++n) {
    char subject[16];
    std::snprintf(subject, sizeof subject, "pgrow-%02d", n);
    out.emplace_back(subject);
  }
  return out;
}

// One request and what it must produce in three places: the answer, the console, and whether the
// database was asked. The four numbers are compared only on 200, so refused cases leave them at 0.
struct Case {
  std::string query;  // appended to /program?q=pgrow
  int status;
  std::vector<std::string> subjects;  // on 200
  int64_t total, page, totalPage, pageSize;
  std::string error;  // on 400: the whole text, or its start when it ends in "..."
  std::string line;   // console line expected ("" for none)
  bool queried;       // whether the page query ran
};

TEST(Paging, WindowEnvelopeAndFailures) {
  SeedPagingRows();
  const std::string range = "value out of range";
  // The expected page count is total / limit + 1 in whole numbers: 25 / 10 + 1 = 3, but 25 / 5 + 1
  // = 6 although five pages hold every row, and 25 / -1 + 1 = -24. Pages 0 and -3 show the first
  // window yet are echoed unchanged. Of a repeated parameter the first value counts, and when both
  // page and limit are bad, page is the one reported. The 1064 case is refused by the database
  // itself, so it is the one failure with queried set.
  const Case cases[] = {
      {"", 200, Rows(25, 16), 25, 1, 3, 10, "", "", true},
      {"&page=2&limit=10", 200, Rows(15, 6), 25, 2, 3, 10, "", "", true},
      {"&page=3", 200, Rows(5, 1), 25, 3, 3, 10, "", "", true},
      {"&page=4", 200, {}, 25, 4, 3, 10, "", "", true},
      {"&limit=5&page=5", 200, Rows(5, 1), 25, 5, 6, 5, "", "", true},
      {"&page=0", 200, Rows(25, 16), 25, 0, 3, 10, "", "", true},
      {"&page=-3", 200, Rows(25, 16), 25, -3, 3, 10, "", "", true},
      {"&page=2&page=1", 200, Rows(15, 6), 25, 2, 3, 10, "", "", true},
      {"&limit=-1", 200, Rows(25, 1), 25, 1, -24, -1, "", "", true},
      {"&limit=-1&page=0",
       400,
       {},
       0,
       0,
       0,
       0,
       "Error 1064 (42000): You have an error in your SQL syntax...",
       "",
       true},
      {"&page=abc", 400, {}, 0, 0, 0, 0, R"(parsing "abc": invalid syntax)", "error : page", false},
      {"&page=", 400, {}, 0, 0, 0, 0, R"(parsing "": invalid syntax)", "error : page", false},
      {"&page=x&limit=y",
       400,
       {},
       0,
       0,
       0,
       0,
       R"(parsing "x": invalid syntax)",
       "error : page",
       false},
      {"&limit=1.5",
       400,
       {},
       0,
       0,
       0,
       0,
       R"(parsing "1.5": invalid syntax)",
       "error : limit",
       false},
      {"&limit=99999999999999999999",
       400,
       {},
       0,
       0,
       0,
       0,
       R"(parsing "99999999999999999999": value out of range)",
       "error : limit",
       false},
      // A page size of zero leaves no page count: refused before any query.
      {"&limit=0",
       400,
       {},
       0,
       0,
       0,
       0,
       R"(parsing "0": a page size of zero is not allowed)",
       "error : limit",
       false},
      // The row offset would leave the 64-bit range.
      {"&page=9223372036854775807&limit=2",
       400,
       {},
       0,
       0,
       0,
       0,
       R"(parsing "9223372036854775807": )" + range,
       "error : page",
       false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.query);
    // Taken before the request, so console lines of earlier cases cannot satisfy or spoil the
    // checks below.
    auto mark = OutputMark();
    auto res = Get("/program?q=pgrow" + tc.query);
    // Ends the whole test on a wrong status, since the checks that follow read members which the
    // other kind of answer lacks.
    ASSERT_EQ(res.status, tc.status) << res.body;
    EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=utf-8");
    auto body = res.Json();
    if (tc.status == 200) {
      EXPECT_EQ(DataMember(body, "subject"), tc.subjects);
      // Compares names in written order, so a reordered, extra or missing member fails as well.
      EXPECT_EQ(Members(body),
                (std::vector<std::string>{"data", "total", "page", "totalPage", "pageSize"}));
      EXPECT_EQ(body.at("total").as_int64(), tc.total);
      EXPECT_EQ(body.at("page").as_int64(), tc.page);
      EXPECT_EQ(body.at("totalPage").as_int64(), tc.totalPage);
      EXPECT_EQ(body.at("pageSize").as_int64(), tc.pageSize);
    } else {
      EXPECT_EQ(Members(body), std::vector<std::string>{"error"});
      EXPECT_TRUE(TextMatches(Str(body, "error"), tc.error)) << res.body;
    }
    auto output = OutputSince(mark);
    // Checks all three lines in every case, so an unexpected one fails too. No case expects "error
    // : list", not even the one the database refuses.
    for (const char* line : {"error : page", "error : limit", "error : list"})
      EXPECT_EQ(HasLine(output, line), tc.line == line) << line << " in:\n" << output;
    // The query's trace line tells a refusal made before the database was asked from one that came
    // out of it.
    EXPECT_EQ(HasLine(output, " 1 q pgrow"), tc.queried) << output;
  }
}

TEST(Paging, NoMatchingRecordsGiveOnePage) {
  auto res = Get("/program?q=nothing-matches-this");
  ASSERT_EQ(res.status, 200) << res.body;
  // The same formula gives 0 / 10 + 1 = 1 page for an empty result. Comparing the whole text also
  // pins data as an empty array, not null.
  EXPECT_EQ(res.body, R"({"data":[],"total":0,"page":1,"totalPage":1,"pageSize":10})");
}

TEST(Paging, EveryListEndpointSharesTheConvention) {
  for (const char* path : {"/program", "/quiz", "/user"}) {
    SCOPED_TRACE(path);
    auto res = Get(std::string(path) + "?page=abc");
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, R"({"error":"parsing \"abc\": invalid syntax"})");
    res = Get(std::string(path) + "?limit=0");
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, R"({"error":"parsing \"0\": a page size of zero is not allowed"})");
    // An accepted limit is checked only through pageSize, so the test does not depend on how many
    // rows each list holds.
    res = Get(std::string(path) + "?limit=3");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.Json().at("pageSize").as_int64(), 3);
  }
}

}  // namespace
}  // namespace content
