#pragma once
// Paged statements carry their LIMIT and OFFSET as numbers in the text, so
// every page size would be a statement of its own on the server. The text sent
// to the server has those numbers as parameters instead; callers, the database
// log and the observer keep the text with the numbers.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mysql/db.hpp"

namespace mysql::detail {

// Where the numbers of one statement text go.
struct LimitPlan {
  std::string sql;          // the numbers replaced by ?
  size_t placeholders = 0;  // the caller's ? in the text
  // Each number with the count of caller's parameters before it.
  std::vector<std::pair<size_t, int64_t>> numbers;
};

struct BoundStatement {
  std::string_view sql;       // the numbers replaced by ? (held by `plan`)
  std::vector<Param> params;  // the caller's parameters with the numbers at their places
  std::shared_ptr<const LimitPlan> plan;
};

// Binds every "LIMIT <n>" and a following "OFFSET <m>" (keywords in any case,
// outside quotes and comments, numbers of at most 63 bits followed by the end,
// a space or a parenthesis). Other forms (an OFFSET without LIMIT, "LIMIT a, b")
// stay as they are, so the server's answer to them does not change. nullopt
// when there is nothing to bind. The plan of a text is worked out once per
// thread and kept (a bounded number of texts).
std::optional<BoundStatement> BindLimits(std::string_view sql, std::span<const Param> params);

}  // namespace mysql::detail
