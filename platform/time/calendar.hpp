/*
 * Converts between dates and day numbers by splitting time into 400-year eras of 146097 days, with
 * years counted from March so that a leap day falls last.
 */
#pragma once
// Proleptic Gregorian calendar arithmetic on day numbers (days since
// 1970-01-01), valid far beyond years 1..9999.
#include <cstdint>

namespace timeutil::detail {

inline int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days since March 1. For 1970-01-01 y is 1969, era 4, yoe 369, doy 306 and doe 135080, so the
  // result is 0.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Date {
  int64_t year;
  int month, day;
};

inline Date CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a March-based year, so they belong to the next calendar year.
  return {yoe + era * 400 + (m <= 2), m, d};
}

inline bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

inline int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Floor division, for instants before 1970.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  // Division truncates toward zero: -1 / 86400 gives 0, which is lowered to -1.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace timeutil::detail
