#pragma once
// The database log: failed statements, slow statements and a failed opening, written
// to standard output, one write per entry, coloured with ANSI escapes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace mysql {

inline constexpr std::chrono::milliseconds kSlowThreshold{200};

// A statement that failed; `rows` is empty when the count is unknown (no connection).
std::string FailedEntry(std::string_view stamp, std::source_location where, std::string_view error,
                        double elapsed_ms, std::optional<uint64_t> rows, std::string_view sql);
// A statement that ran longer than `threshold`.
std::string SlowEntry(std::string_view stamp, std::source_location where, double elapsed_ms,
                      std::optional<uint64_t> rows, std::string_view sql,
                      std::chrono::milliseconds threshold = kSlowThreshold);
// The handle could not be opened.
std::string OpenFailureEntry(std::string_view stamp, std::source_location where, std::string_view error);

// Writes the entry for a finished statement if it failed (`error` set) or took
// longer than `slow` (zero: never counts as slow).
void LogStatement(std::source_location where, std::string_view sql, std::chrono::nanoseconds elapsed,
                  std::optional<uint64_t> rows, const std::string* error,
                  std::chrono::milliseconds slow = kSlowThreshold);
// The retry of a transaction that the server rolled back (deadlock, certification conflict).
void LogRetry(std::source_location where, std::string_view error, std::string_view sql);
void LogOpenFailure(std::string_view error, std::source_location where = std::source_location::current());

}  // namespace mysql
