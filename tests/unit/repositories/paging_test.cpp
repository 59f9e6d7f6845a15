/*
 * Checks the SQL ending that PageSuffix builds from a page number and a page size. The offset is
 * (page - 1) * limit; LIMIT is left out for a negative limit, and OFFSET unless the offset is
 * above zero.
 */
#include <gtest/gtest.h>

#include <climits>

#include "internal/repositories/statement.hpp"

namespace {

TEST(PageSuffix, FollowsThePagingRule) {
  struct Case {
    int64_t page, limit;
    const char* suffix;
  };
  // Page 3 with limit 10 gives 2 * 10 = 20. Two negative factors give a positive offset: page -2
  // with limit -4 is -3 * -4 = 12.
  const Case cases[] = {
      {1, 10, " LIMIT 10"},
      {2, 10, " LIMIT 10 OFFSET 10"},
      {3, 10, " LIMIT 10 OFFSET 20"},
      {0, 10, " LIMIT 10"},   // negative offset: no OFFSET
      {-5, 10, " LIMIT 10"},
      {7, 0, " LIMIT 0"},
      {1, -1, ""},            // negative limit: no LIMIT
      {0, -1, " OFFSET 1"},   // an offset without a limit, which the server refuses
      {-2, -4, " OFFSET 12"},
      {INT64_MAX, 1, " LIMIT 1 OFFSET 9223372036854775806"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << c.page << " limit " << c.limit);
    auto suffix = repositories::detail::PageSuffix(c.page, c.limit);
    ASSERT_TRUE(suffix.has_value());
    EXPECT_EQ(*suffix, c.suffix);
  }
}

TEST(PageSuffix, RefusesOffsetsBeyondSixtyFourBits) {
  // The first pair already overflows in page - 1, the others in the product: page 0 with INT64_MIN
  // is -1 * -2^63 = 2^63, one above the maximum.
  const std::pair<int64_t, int64_t> cases[] = {{INT64_MIN, 1}, {INT64_MAX, 3}, {3, INT64_MAX}, {0, INT64_MIN}};
  for (const auto& [page, limit] : cases) {
    auto suffix = repositories::detail::PageSuffix(page, limit);
    ASSERT_FALSE(suffix.has_value()) << page << " " << limit;
    EXPECT_EQ(suffix.error().message, "value out of range");
  }
}

}  // namespace
