#include "platform/console/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/text/quote.hpp"
#include "platform/text/stamp.hpp"

namespace console {
namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a console failure
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void Raw(std::string_view text) { WriteAll(STDOUT_FILENO, text); }
void RawErr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

void Line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  WriteAll(STDOUT_FILENO, line);
}

void Trace(std::string_view label, std::string_view value) {
  const std::string escaped = text::EscapeNonPrintable(value);
  std::string line;
  line.reserve(label.size() + escaped.size() + 2);
  line.append(label).append(" ").append(escaped).push_back('\n');
  WriteAll(STDOUT_FILENO, line);
}

bool StdoutIsTerminal() {
  static const bool tty = ::isatty(STDOUT_FILENO) == 1;
  return tty;
}

std::string LocalStamp() { return text::LocalStamp(text::kConsoleStampGap); }

void Fatal(std::string_view text) {
  std::string line = LocalStamp();
  line.append(" ").append(text).push_back('\n');
  WriteAll(STDERR_FILENO, line);
  std::_Exit(1);
}

}  // namespace console
