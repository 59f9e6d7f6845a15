/*
 * Runs SQL with literal paging numbers through BindLimits. Where it applies, the numbers in the
 * text become placeholders and their values join the parameter list; otherwise the result is
 * empty. The table covers both outcomes, and one loop checks the new text together with the new
 * parameters.
 */
#include "platform/mysql/bound_limits.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mysql::Param;
using Params = std::vector<Param>;

struct Case {
  const char* sql;
  Params params;
  const char* bound;  // nullptr: nothing to bind
  Params values;
};

// Placeholders are matched by position, so a number has to be inserted where its placeholder
// stands. With LIMIT 3 OFFSET 6 in a subquery and 7 for a later condition, the list must be 3, 6,
// 7; appending would give 7, 3, 6 and make 7 the limit.
TEST(BoundLimits, PagingNumbersBecomeParametersAtTheirPlaces) {
  const std::string p = "%a%";
  // The largest int64 is still bound, while a number ten times as large leaves the statement
  // alone. LIMIT does not count inside quotes, backquotes, comments or longer identifiers. A
  // question mark inside a string is no placeholder either, so the 'it''s ? LIMIT 3' row has one
  // caller parameter, 1, followed by the bound 4.
  const Case cases[] = {
      {"SELECT * FROM `quiz` LIMIT 10 OFFSET 20", {}, "SELECT * FROM `quiz` LIMIT ? OFFSET ?",
       {int64_t{10}, int64_t{20}}},
      {"SELECT * FROM `program` WHERE subject LIKE ? OR course LIKE ? ORDER BY created_at DESC LIMIT 5",
       {p, p},
       "SELECT * FROM `program` WHERE subject LIKE ? OR course LIKE ? ORDER BY created_at DESC LIMIT ?",
       {p, p, int64_t{5}}},
      {"SELECT * FROM `user` WHERE id = ? ORDER BY `user`.`id` LIMIT 1",
       {std::string("x")},
       "SELECT * FROM `user` WHERE id = ? ORDER BY `user`.`id` LIMIT ?",
       {std::string("x"), int64_t{1}}},
      // A subquery's page, then a parameter after it.
      {"SELECT t.* FROM t JOIN (SELECT id FROM t LIMIT 3 OFFSET 6) AS p USING (id) WHERE a = ?",
       {int64_t{7}},
       "SELECT t.* FROM t JOIN (SELECT id FROM t LIMIT ? OFFSET ?) AS p USING (id) WHERE a = ?",
       {int64_t{3}, int64_t{6}, int64_t{7}}},
      {"select * from q limit 0", {}, "select * from q limit ?", {int64_t{0}}},
      {"SELECT * FROM q LIMIT 9223372036854775807", {}, "SELECT * FROM q LIMIT ?",
       {int64_t{9223372036854775807}}},
      // Forms that stay as they are: the server answers them as it always did.
      {"SELECT * FROM `quiz` OFFSET 1", {}, nullptr, {}},
      {"SELECT * FROM q LIMIT 5, 10", {}, nullptr, {}},
      {"SELECT * FROM q LIMIT 92233720368547758070", {}, nullptr, {}},
      {"SELECT 'LIMIT 5' AS `LIMIT 6`, \"LIMIT 7\" -- LIMIT 8\n", {}, nullptr, {}},
      {"SELECT NOLIMIT 5, LIMIT_ 6 FROM q", {}, nullptr, {}},
      {"SELECT * FROM q WHERE s = 'it''s ? LIMIT 3' AND n = ? LIMIT 4",
       {int64_t{1}},
       "SELECT * FROM q WHERE s = 'it''s ? LIMIT 3' AND n = ? LIMIT ?",
       {int64_t{1}, int64_t{4}}},
      // A caller whose parameters do not match keeps the server's count error.
      {"SELECT * FROM q WHERE a = ? LIMIT 2", {}, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto bound = mysql::detail::BindLimits(c.sql, c.params);
    if (!c.bound) {
      // The streamed text is evaluated only when the check fails, which is when there is a value
      // to read.
      EXPECT_FALSE(bound.has_value()) << bound->sql;
      continue;
    }
    ASSERT_TRUE(bound.has_value());
    EXPECT_EQ(bound->sql, c.bound);
    EXPECT_EQ(bound->params, c.values);
  }
}

}  // namespace
