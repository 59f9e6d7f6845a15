#pragma once
// Line-atomic console output. Lines of standard output are written by a
// thread of the console's own (writer.hpp), so lines of concurrent requests
// never interleave and an event loop never waits for standard output: a loop's
// lines reach the file descriptor once its turn ends, a clean exit (exit(),
// Flush) writes everything, and a killed process loses at most the lines of
// the turns in progress. Standard error is written at once.
#include <cstdint>
#include <functional>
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
// From now on the calling thread holds its lines of standard output in a
// buffer of its own and never waits for standard output: with the first line
// of a turn it calls `after_turn` with a function that `after_turn` must
// arrange to run on this thread once the handlers ready now have run (an event
// loop posts it), which hands the lines to the writer thread. When standard
// output has stalled and 4 MiB wait already, a turn's lines are dropped and
// counted (DroppedLines), and a line "console: N lines were dropped while
// standard output took nothing" follows once output moves again. Without
// `after_turn` the lines are held until Flush (one Lambda invocation's).
// Other threads' lines are written before the call returns (or after 5 s
// without progress of standard output, are left queued).
void HoldLinesPerTurn(std::function<void(void (*)())> after_turn);
// Hands over the lines every thread holds and waits until all lines written so
// far have reached standard output, or until it has taken nothing for 5 s.
// exit() runs it; the entry point, Fatal and the Lambda runtime call it before
// _exit and before asking for the next invocation.
void Flush();
// Lines dropped because standard output stalled, since the start.
uint64_t DroppedLines();
// True when standard output is a terminal (colours are used only then).
bool StdoutIsTerminal();
// Local time as "YYYY/MM/DD HH:MM:SS".
std::string LocalStamp();
// The standard logger's fatal output: flushes standard output, writes
// "YYYY/MM/DD HH:MM:SS text" on standard error, then exit status 1.
[[noreturn]] void Fatal(std::string_view text);

}  // namespace console
