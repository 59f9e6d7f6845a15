/*
 * Formats database events as log entries and hands each to the console as one finished string. The
 * three Log functions take the time stamp, ask for the console's format and pick the matching
 * builder, coloured text or JSON. The builders read no clock or setting themselves, so their
 * output depends only on their arguments. JSON builders begin with JsonEntry and must end with
 * Closed, which completes the object that JsonEntry leaves open.
 */
#include "platform/mysql/log.hpp"

#include <fmt/format.h>

#include "platform/console/console.hpp"
#include "platform/json/writer.hpp"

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

// Resets after the text, so a colour never runs into the next piece of the entry; pieces are
// painted side by side, not nested, because an inner reset would end the outer colour too.
std::string Paint(std::string_view colour, std::string_view text) {
  return fmt::format("{}{}{}", colour, text, kReset);
}

std::string Location(std::source_location where) {
  return fmt::format("{}:{}", where.file_name(), where.line());
}

// An unknown count shows as "-", which keeps it apart from a statement that touched 0 rows.
std::string RowCount(std::optional<uint64_t> rows) {
  return rows ? std::to_string(*rows) : std::string("-");
}

constexpr std::string_view kOpenFailure = "failed to initialize database";
std::string_view RetryText(RetryReason reason) {
  switch (reason) {
    case RetryReason::kConnectionLost:
      return "retrying: connection lost";
    case RetryReason::kOutcomeUnknown:
      return "settling: connection lost while it ran";
    // Leaves the switch for the final return, which also covers a value outside the enumerators.
    case RetryReason::kRolledBack:
      break;
  }
  return "retrying: rolled back";
}

// Asked anew for each entry, so a change of the console's format takes effect at the next one.
bool Json() { return console::CurrentFormat() == console::Format::kJson; }

// The members every JSON entry starts with; the caller adds the rest and closes it.
json::Writer JsonEntry(std::string_view stamp, std::source_location where) {
  json::Writer w;
  w.BeginObject().Key("log").String("database");
  w.Key("time").String(stamp);
  w.Key("location").String(Location(where));
  return w;
}

// The statement's figures as the text shows them: milliseconds with three decimals.
void AppendFigures(json::Writer& w, double elapsed_ms, std::optional<uint64_t> rows,
                   std::string_view sql) {
  // Formatted here and passed on as ready text so that trailing zeros survive: 250.5 is written as
  // 250.500.
  w.Key("elapsed_ms").RawCompact(fmt::format("{:.3f}", elapsed_ms));
  w.Key("rows");
  if (rows) {
    w.Int(static_cast<int64_t>(*rows));
  } else {
    w.Null();
  }
  w.Key("sql").String(sql);
}

// The last step for every JSON entry: it closes the object first and adds the newline after it, so
// each entry is a complete line of its own.
std::string Closed(json::Writer& w) {
  std::string line = w.EndObject().Take();
  line.push_back('\n');
  return line;
}

}  // namespace

// The leading line break sets the entry apart from whatever was printed before. The space after
// the duration sits inside its painted text, which is why the format string has none between the
// two figures: "[0.432ms] [rows:3] SELECT 1".
std::string FailedEntry(std::string_view stamp, std::source_location where, std::string_view error,
                        double elapsed_ms, std::optional<uint64_t> rows, std::string_view sql) {
  return fmt::format("\r\n{} {} {}\n{}{} {}\n", stamp, Paint(kBoldRed, Location(where)),
                     Paint(kBoldMagenta, error),
                     Paint(kYellow, fmt::format("[{:.3f}ms] ", elapsed_ms)),
                     Paint(kBoldBlue, fmt::format("[rows:{}]", RowCount(rows))), sql);
}

// Same layout as FailedEntry, but the threshold replaces the error text and the duration gets the
// bold red, as it is the reason for the entry.
std::string SlowEntry(std::string_view stamp, std::source_location where, double elapsed_ms,
                      std::optional<uint64_t> rows, std::string_view sql,
                      std::chrono::milliseconds threshold) {
  return fmt::format("\r\n{} {} {}\n{}{} {}\n", stamp, Paint(kGreen, Location(where)),
                     Paint(kYellow, fmt::format("SLOW SQL >= {}ms", threshold.count())),
                     Paint(kBoldRed, fmt::format("[{:.3f}ms] ", elapsed_ms)),
                     Paint(kYellow, fmt::format("[rows:{}]", RowCount(rows))),
                     Paint(kMagenta, sql));
}

std::string OpenFailureEntry(std::string_view stamp, std::source_location where,
                             std::string_view error) {
  return fmt::format("\r\n{} {}\n{}{}, got error {}\n", stamp, Paint(kMagenta, Location(where)),
                     Paint(kRed, "[error] "), kOpenFailure, error);
}

// Carries no duration or row count; the bracket on the second line gives the reason for the retry
// instead.
std::string RetryEntry(std::string_view stamp, std::source_location where, std::string_view error,
                       std::string_view sql, RetryReason reason) {
  return fmt::format("\r\n{} {} {}\n{} {}\n", stamp, Paint(kYellow, Location(where)),
                     Paint(kBoldMagenta, error),
                     Paint(kYellow, fmt::format("[{}]", RetryText(reason))), sql);
}

std::string FailedJson(std::string_view stamp, std::source_location where, std::string_view error,
                       double elapsed_ms, std::optional<uint64_t> rows, std::string_view sql) {
  json::Writer w = JsonEntry(stamp, where);
  w.Key("error").String(error);
  AppendFigures(w, elapsed_ms, rows, sql);
  return Closed(w);
}

// The key "slow_ms" stands where FailedJson has "error", so a reader of the log can tell the two
// kinds apart by which key is present.
std::string SlowJson(std::string_view stamp, std::source_location where, double elapsed_ms,
                     std::optional<uint64_t> rows, std::string_view sql,
                     std::chrono::milliseconds threshold) {
  json::Writer w = JsonEntry(stamp, where);
  w.Key("slow_ms").Int(threshold.count());
  AppendFigures(w, elapsed_ms, rows, sql);
  return Closed(w);
}

// "message" is the fixed text shared with the coloured form; what varies is in "error".
std::string OpenFailureJson(std::string_view stamp, std::source_location where,
                            std::string_view error) {
  json::Writer w = JsonEntry(stamp, where);
  w.Key("message").String(kOpenFailure);
  w.Key("error").String(error);
  return Closed(w);
}

std::string RetryJson(std::string_view stamp, std::source_location where, std::string_view error,
                      std::string_view sql, RetryReason reason) {
  json::Writer w = JsonEntry(stamp, where);
  w.Key("error").String(error);
  w.Key("message").String(RetryText(reason));
  w.Key("sql").String(sql);
  return Closed(w);
}

// An error takes precedence: a statement that failed and was also slow gets one entry, as a
// failure.
void LogStatement(std::source_location where, std::string_view sql,
                  std::chrono::nanoseconds elapsed, std::optional<uint64_t> rows,
                  const std::string* error, std::chrono::milliseconds slow) {
  // Returns before any formatting, so an ordinary statement costs only this test. The comparison
  // is exact to the nanosecond: with a threshold of 200 ms, 200,000,000 ns logs nothing, while
  // 200,000,001 ns logs an entry whose duration reads 200.000.
  if (!error && (slow.count() == 0 || elapsed <= slow)) return;
  // Keeps the fraction, which a cast to whole milliseconds would lose: 432,000 ns becomes 0.432.
  double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  std::string stamp = console::LocalStamp();
  if (error) {
    console::Raw(Json() ? FailedJson(stamp, where, *error, ms, rows, sql)
                        : FailedEntry(stamp, where, *error, ms, rows, sql));
  } else {
    console::Raw(Json() ? SlowJson(stamp, where, ms, rows, sql, slow)
                        : SlowEntry(stamp, where, ms, rows, sql, slow));
  }
}

void LogRetry(std::source_location where, std::string_view error, std::string_view sql,
              RetryReason reason) {
  const std::string stamp = console::LocalStamp();
  console::Raw(Json() ? RetryJson(stamp, where, error, sql, reason)
                      : RetryEntry(stamp, where, error, sql, reason));
}

// `where` defaults to the place of the call, because a default argument is evaluated there; a
// wrapper has to pass its own caller's location on to keep it.
void LogOpenFailure(std::string_view error, std::source_location where) {
  const std::string stamp = console::LocalStamp();
  console::Raw(Json() ? OpenFailureJson(stamp, where, error)
                      : OpenFailureEntry(stamp, where, error));
}

}  // namespace mysql
