#pragma once
// Text from outside made safe for a log line: nothing in it can break the line
// or reach a terminal as a control sequence.
#include <string>
#include <string_view>

namespace text {

// A double-quoted string literal: backslash escapes for quotes, backslashes and
// control characters, \xNN for invalid UTF-8, printable characters as they are.
std::string QuoteLiteral(std::string_view text);

// The text of QuoteLiteral without the surrounding quotes and with quotes and
// backslashes left as they are: only what is not printable is escaped.
std::string EscapeNonPrintable(std::string_view text);

}  // namespace text
