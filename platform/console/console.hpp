#pragma once
// Line-atomic console output. Each call reaches the file descriptor with one
// write, so lines of concurrent requests never interleave and nothing waits in
// a user-space buffer when the process is killed.
#include <string>
#include <string_view>

namespace console {

// The form of the lines of standard output: text (the default), or one JSON
// object per entry and line for log shippers, never coloured.
enum class Format { kText, kJson };
// Chosen once by the entry point, before anything is written; text until then.
void SetFormat(Format format);
Format CurrentFormat();

// Writes `text` followed by a line feed to standard output; in the JSON form
// {"log":"message","message":"<text>"}.
void Line(std::string_view text);
// The trace lines of handlers and repositories: "label value\n" with `value`
// escaped as the access log escapes text (control characters, invalid UTF-8,
// invisible code points), so that what a client sends can neither break the
// line nor reach a terminal as a control sequence. Ordinary text, quotes and
// backslashes appear as they are. In the JSON form
// {"log":"trace","label":"<label>","value":"<value>"} with JSON escaping.
void Trace(std::string_view label, std::string_view value);
// Writes `text` exactly as given to standard output (the caller supplies line ends).
void Raw(std::string_view text);
// Writes `text` exactly as given to standard error.
void RawErr(std::string_view text);
// True when standard output is a terminal (colours are used only then).
bool StdoutIsTerminal();
// Local time as "YYYY/MM/DD HH:MM:SS".
std::string LocalStamp();
// The standard logger's fatal output: "YYYY/MM/DD HH:MM:SS text" on standard
// error, then exit status 1.
[[noreturn]] void Fatal(std::string_view text);

}  // namespace console
