#pragma once
// The table of row counts that triggers keep for the counted tables when
// LIST_SCALE is on: per table, kRowCountShards rows that the triggers add to
// and subtract from (the shard of the writing connection), plus the row
// kRowCountBaseShard with the rows that existed before the triggers did. A
// table's total is the sum of its rows.
#include <array>
#include <string_view>

namespace models {

inline constexpr std::string_view kRowCountTable = "row_count";
inline constexpr int kRowCountShards = 64;
inline constexpr int kRowCountBaseShard = -1;
inline constexpr std::array<std::string_view, 2> kCountedTables = {"user", "program"};

}  // namespace models
