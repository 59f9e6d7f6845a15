/*
 * Shapes console output as plain text or one JSON object per line and routes it to a descriptor.
 * Standard output goes through detail::Emit, which queues or holds it for the writer thread, while
 * standard error is written directly by the caller. The format is one process-wide atomic read
 * again for each line.
 */
#include "platform/console/console.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <utility>

#include "platform/console/writer.hpp"
#include "platform/json/writer.hpp"
#include "platform/text/quote.hpp"
#include "platform/text/stamp.hpp"

namespace console {
namespace {

std::atomic<Format> chosen_format{Format::kText};

// Standard error stays unbuffered: it carries only the reports of failures.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // write may take only part of the text: if 4 of 10 bytes go out, the next round sends the
    // other 6.
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a console failure
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

using Members = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// {"log":"<log>", then the string members}, and a line feed.
std::string JsonLine(std::string_view log, Members members) {
  json::Writer w;
  w.BeginObject().Key("log").String(log);
  for (const auto& [key, value] : members) w.Key(key).String(value);
  std::string line = w.EndObject().Take();
  line.push_back('\n');
  return line;
}

}  // namespace

void SetFormat(Format format) { chosen_format.store(format, std::memory_order_relaxed); }
Format CurrentFormat() { return chosen_format.load(std::memory_order_relaxed); }

void Raw(std::string_view text) { detail::Emit(text); }
void RawErr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

void Line(std::string_view text) {
  if (CurrentFormat() == Format::kJson) {
    return detail::Emit(JsonLine("message", {{"message", text}}));
  }
  // Text and line feed go out in one Emit, since with two another thread's output could land
  // between them.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  detail::Emit(line);
}

void Trace(std::string_view label, std::string_view value) {
  if (CurrentFormat() == Format::kJson) {
    return detail::Emit(JsonLine("trace", {{"label", label}, {"value", value}}));
  }
  // Only the text form escapes here; the JSON branch passes the raw value because the JSON writer
  // does its own escaping.
  const std::string escaped = text::EscapeNonPrintable(value);
  std::string line;
  line.reserve(label.size() + escaped.size() + 2);
  line.append(label).append(" ").append(escaped).push_back('\n');
  detail::Emit(line);
}

bool StdoutIsTerminal() {
  // Asked once per process, so redirecting standard output later does not change the answer.
  static const bool tty = ::isatty(STDOUT_FILENO) == 1;
  return tty;
}

std::string LocalStamp() { return text::LocalStamp(text::kConsoleStampGap); }

void HoldLinesPerTurn(std::function<void(void (*)())> after_turn) {
  detail::HoldLinesPerTurn(std::move(after_turn));
}
void Flush() { detail::Flush(); }
uint64_t DroppedLines() { return detail::DroppedLines(); }

namespace detail {
// The writer thread calls this while holding its mutex, so it must only return the text: Emit
// would lock that mutex again.
std::string DroppedNotice(uint64_t dropped) {
  const std::string text = "console: " + std::to_string(dropped) +
                           " lines were dropped while standard output took nothing";
  if (CurrentFormat() == Format::kJson) return JsonLine("message", {{"message", text}});
  return text + "\n";
}
}  // namespace detail

void Fatal(std::string_view text) {
  // _Exit runs no atexit handlers, so lines still queued would be lost without this call.
  Flush();
  std::string line = LocalStamp();
  line.append(" ").append(text).push_back('\n');
  WriteAll(STDERR_FILENO, line);
  std::_Exit(1);
}

}  // namespace console
