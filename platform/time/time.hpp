#pragma once
// Time values that keep their instant and the zone offset they are shown in.
// A value parsed as a UTC date prints "Z"; one read from the database prints
// the service's local offset. The zero time is year 1, January 1, UTC.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"

namespace timeutil {

// Unix seconds of 0001-01-01T00:00:00Z.
inline constexpr int64_t kZeroUnix = -62135596800;

struct Time {
  int64_t unix = kZeroUnix;  // seconds since 1970-01-01T00:00:00Z
  int32_t nsec = 0;          // 0..999'999'999
  int32_t offset = 0;        // seconds east of UTC of the zone the value is shown in
  bool utc = true;           // the zone is UTC itself (named "UTC"), not a local zone

  bool IsZero() const { return unix == kZeroUnix && nsec == 0; }
  friend bool operator==(const Time& a, const Time& b) {
    return a.unix == b.unix && a.nsec == b.nsec;
  }
};

// Broken-down wall-clock fields of a Time in its own zone.
struct Civil {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int32_t nsec = 0;
};

// The current instant in the local zone of the process.
Time Now();
// The current instant in the local zone, rounded to the nearest millisecond.
Time NowMillis();
// Seconds east of UTC of the process's local zone at `unix` (what InLocal applies).
int32_t LocalOffset(int64_t unix);
// The same instant shown in the local zone of the process (the offset valid at that instant).
Time InLocal(Time t);
// Midnight UTC of the given calendar date.
Time DateUTC(int year, int month, int day);
// Wall-clock fields of `t` in its zone.
Civil ToCivil(const Time& t);
// The instant whose local wall clock shows `c` (DATETIME values read back, loc=Local).
Time FromLocalCivil(const Civil& c);

// RFC 3339 with fractional seconds only when non-zero (trailing zeros dropped),
// "Z" for a zero offset in UTC, else "+hh:mm" / "-hh:mm".
std::string FormatRFC3339(const Time& t);
// The clock's long form: "2006-01-02 15:04:05.999999999 -0700 MST"
// (fraction only when non-zero; the zone name "UTC" for UTC values).
std::string FormatLong(const Time& t);

// Parses a calendar date "YYYY-MM-DD" (nothing before or after) to midnight UTC.
// Failure texts start with `parsing time "<input>"` and then say what failed:
// `: extra text: "<rest>"`, `: day out of range`, `: month out of range`, or
// ` as "2006-01-02": cannot parse "<rest>" as "<element>"`.
core::Result<Time> ParseDate(std::string_view text);

}  // namespace timeutil
