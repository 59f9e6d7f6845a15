#pragma once
// Trace lines of handlers and repositories: "label value\n" on standard output.
#include <string_view>

namespace web {

// Writes the trace line with `value` escaped as the access log escapes text
// (control characters, invalid UTF-8, invisible code points), so that what a
// client sends can neither break the line nor reach a terminal as a control
// sequence. Ordinary text, quotes and backslashes appear as they are.
void Trace(std::string_view label, std::string_view value);

}  // namespace web
