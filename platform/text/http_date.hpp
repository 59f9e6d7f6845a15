#pragma once
// HTTP dates (Date, Last-Modified, If-Modified-Since and the like).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate).
std::string FormatHTTPDate(int64_t unix_seconds);

// Parses the three forms a recipient must accept: IMF-fixdate,
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994".
std::optional<int64_t> ParseHTTPDate(std::string_view text);

}  // namespace text
