#pragma once
// The database log: failed statements, slow statements, retried transactions and a
// failed opening, written to standard output, one write per entry, coloured with
// ANSI escapes; or, when the console writes JSON, one uncoloured JSON line per
// entry with the same values.
#include <chrono>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace mysql {

inline constexpr std::chrono::milliseconds kSlowThreshold{200};

// Why a statement is sent again; each has its text in the entry:
//   kRolledBack     "retrying: rolled back" (1213: nothing was applied)
//   kConnectionLost "retrying: connection lost" (nothing was applied)
//   kOutcomeUnknown "settling: connection lost while it ran" (a write
//                   that may have been applied, settled on a fresh connection)
enum class RetryReason { kRolledBack, kConnectionLost, kOutcomeUnknown };

// A statement that failed; `rows` is empty when the count is unknown (no connection).
std::string FailedEntry(std::string_view stamp, std::source_location where, std::string_view error,
                        double elapsed_ms, std::optional<uint64_t> rows, std::string_view sql);
// A statement that ran longer than `threshold`.
std::string SlowEntry(std::string_view stamp, std::source_location where, double elapsed_ms,
                      std::optional<uint64_t> rows, std::string_view sql,
                      std::chrono::milliseconds threshold = kSlowThreshold);
// The handle could not be opened.
std::string OpenFailureEntry(std::string_view stamp, std::source_location where,
                             std::string_view error);
// A statement about to run again, or to be settled.
std::string RetryEntry(std::string_view stamp, std::source_location where, std::string_view error,
                       std::string_view sql, RetryReason reason = RetryReason::kRolledBack);

// The JSON lines of the same entries; "rows" is null when the count is unknown:
// {"log":"database","time":"2006/01/02 15:04:05","location":"file:line","error":"…",
//  "elapsed_ms":0.432,"rows":0,"sql":"…"}
std::string FailedJson(std::string_view stamp, std::source_location where, std::string_view error,
                       double elapsed_ms, std::optional<uint64_t> rows, std::string_view sql);
// {"log":"database","time":…,"location":…,"slow_ms":200,"elapsed_ms":250.500,"rows":3,"sql":"…"}
std::string SlowJson(std::string_view stamp, std::source_location where, double elapsed_ms,
                     std::optional<uint64_t> rows, std::string_view sql,
                     std::chrono::milliseconds threshold = kSlowThreshold);
// {"log":"database","time":…,"location":…,"message":"failed to initialize database","error":"…"}
std::string OpenFailureJson(std::string_view stamp, std::source_location where,
                            std::string_view error);
// {"log":"database","time":…,"location":…,"error":"…","message":"retrying: rolled
// back","sql":"…"}
std::string RetryJson(std::string_view stamp, std::source_location where, std::string_view error,
                      std::string_view sql, RetryReason reason = RetryReason::kRolledBack);

// Writes the entry for a finished statement if it failed (`error` set) or took
// longer than `slow` (zero: never counts as slow).
void LogStatement(std::source_location where, std::string_view sql,
                  std::chrono::nanoseconds elapsed, std::optional<uint64_t> rows,
                  const std::string* error, std::chrono::milliseconds slow = kSlowThreshold);
// A statement about to run again, or to be settled, after `error`.
void LogRetry(std::source_location where, std::string_view error, std::string_view sql,
              RetryReason reason);
void LogOpenFailure(std::string_view error,
                    std::source_location where = std::source_location::current());

}  // namespace mysql
