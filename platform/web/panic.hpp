#pragma once
// Reports of failures caught while serving (the recovery middleware and the
// engine's last-resort guard).
#include <string>
#include <string_view>

namespace web {

// The text of the exception being handled (call inside a catch block).
std::string CurrentExceptionText();
// Writes "[Recovery] <local time> panic recovered:\n<what>\n<stack>\n" to standard error.
void ReportPanic(std::string_view what);

}  // namespace web
