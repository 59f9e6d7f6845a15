#include "platform/mysql/log.hpp"

#include <fmt/format.h>

#include "platform/console/console.hpp"

namespace mysql {
namespace {

constexpr std::string_view kReset = "\033[0m";
constexpr std::string_view kRed = "\033[31m";
constexpr std::string_view kGreen = "\033[32m";
constexpr std::string_view kYellow = "\033[33m";
constexpr std::string_view kMagenta = "\033[35m";
constexpr std::string_view kBoldRed = "\033[31;1m";
constexpr std::string_view kBoldMagenta = "\033[35;1m";
constexpr std::string_view kBoldBlue = "\033[34;1m";

std::string Paint(std::string_view colour, std::string_view text) {
  return fmt::format("{}{}{}", colour, text, kReset);
}

std::string Location(std::source_location where) { return fmt::format("{}:{}", where.file_name(), where.line()); }

std::string RowCount(std::optional<uint64_t> rows) { return rows ? std::to_string(*rows) : std::string("-"); }

}  // namespace

std::string FailedEntry(std::string_view stamp, std::source_location where, std::string_view error,
                        double elapsed_ms, std::optional<uint64_t> rows, std::string_view sql) {
  return fmt::format("\r\n{} {} {}\n{}{} {}\n", stamp, Paint(kBoldRed, Location(where)), Paint(kBoldMagenta, error),
                     Paint(kYellow, fmt::format("[{:.3f}ms] ", elapsed_ms)),
                     Paint(kBoldBlue, fmt::format("[rows:{}]", RowCount(rows))), sql);
}

std::string SlowEntry(std::string_view stamp, std::source_location where, double elapsed_ms,
                      std::optional<uint64_t> rows, std::string_view sql, std::chrono::milliseconds threshold) {
  return fmt::format("\r\n{} {} {}\n{}{} {}\n", stamp, Paint(kGreen, Location(where)),
                     Paint(kYellow, fmt::format("SLOW SQL >= {}ms", threshold.count())),
                     Paint(kBoldRed, fmt::format("[{:.3f}ms] ", elapsed_ms)),
                     Paint(kYellow, fmt::format("[rows:{}]", RowCount(rows))), Paint(kMagenta, sql));
}

std::string OpenFailureEntry(std::string_view stamp, std::source_location where, std::string_view error) {
  return fmt::format("\r\n{} {}\n{}failed to initialize database, got error {}\n", stamp,
                     Paint(kMagenta, Location(where)), Paint(kRed, "[error] "), error);
}

void LogStatement(std::source_location where, std::string_view sql, std::chrono::nanoseconds elapsed,
                  std::optional<uint64_t> rows, const std::string* error, std::chrono::milliseconds slow) {
  if (!error && (slow.count() == 0 || elapsed <= slow)) return;
  double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  std::string stamp = console::LocalStamp();
  console::Raw(error ? FailedEntry(stamp, where, *error, ms, rows, sql)
                     : SlowEntry(stamp, where, ms, rows, sql, slow));
}

void LogRetry(std::source_location where, std::string_view error, std::string_view sql) {
  console::Raw(fmt::format("\r\n{} {} {}\n{} {}\n", console::LocalStamp(), Paint(kYellow, Location(where)),
                           Paint(kBoldMagenta, error), Paint(kYellow, "[retrying once: rolled back]"), sql));
}

void LogOpenFailure(std::string_view error, std::source_location where) {
  console::Raw(OpenFailureEntry(console::LocalStamp(), where, error));
}

}  // namespace mysql
