#pragma once
// Route paths of the engine: cleaning and joining (percent codecs are in
// platform/text/percent.hpp).
#include <string>
#include <string_view>

namespace web {

// Lexical path cleaning: collapses "//", drops "." and resolves ".."; "" gives ".".
std::string CleanPath(std::string_view path);
// Joins a group prefix and a relative route path; a trailing '/' of `relative` is kept.
std::string JoinPaths(std::string_view absolute, std::string_view relative);

}  // namespace web
