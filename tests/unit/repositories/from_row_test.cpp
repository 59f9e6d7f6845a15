// Records read from rows: each field's column is found by name (ignoring
// case), whatever the order of the result's columns, and a missing column
// leaves its field empty. Rows of different results follow one another on the
// same thread, as they do when tasks interleave.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/models/token.hpp"
#include "internal/repositories/statement.hpp"

namespace {

mysql::Row MakeRow(std::vector<std::string> names, std::vector<mysql::Row::Cell> cells) {
  return mysql::Row(std::make_shared<const std::vector<std::string>>(std::move(names)),
                    std::move(cells));
}

TEST(FromRow, FindsEachColumnByNameInEveryResult) {
  const auto in_order = MakeRow({"id", "user_id", "token", "refresh_token", "expires", "refresh_expires"},
                                {std::string("t1"), std::string("u1"), std::string("a"), std::string("r"),
                                 int64_t{10}, int64_t{20}});
  const auto shuffled = MakeRow({"EXPIRES", "token", "id", "Refresh_Expires", "user_id"},
                                {int64_t{30}, std::string("b"), std::string("t2"), int64_t{40},
                                 std::string("u2")});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto first = repositories::detail::FromRow(in_order, models::kTokenTable);
    EXPECT_EQ(first.ID, "t1");
    EXPECT_EQ(first.UserID, "u1");
    EXPECT_EQ(first.Token, "a");
    EXPECT_EQ(first.RefreshToken, "r");
    EXPECT_EQ(first.Expires, 10);
    EXPECT_EQ(first.RefreshExpires, 20);

    const auto second = repositories::detail::FromRow(shuffled, models::kTokenTable);
    EXPECT_EQ(second.ID, "t2");
    EXPECT_EQ(second.UserID, "u2");
    EXPECT_EQ(second.Token, "b");
    EXPECT_EQ(second.RefreshToken, "");  // no such column in this result
    EXPECT_EQ(second.Expires, 30);
    EXPECT_EQ(second.RefreshExpires, 40);
  }
}

}  // namespace
