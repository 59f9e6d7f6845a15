#pragma once
// HTML text escaping (redirect bodies, page titles).
#include <string>
#include <string_view>

namespace text {

// Escapes & < > " ' for HTML text.
std::string HtmlEscape(std::string_view text);

}  // namespace text
