/*
 * Converts between Unix seconds and HTTP date text, in UTC and with fixed English names, so the
 * locale has no influence on them. ParseHTTPDate tries three sscanf patterns in turn, and the
 * first that fits the whole text hands its fields to ToUnix for the range check and conversion.
 */
#include "platform/text/http_date.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <ctime>

namespace text {

namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The match is case-sensitive. An unknown name gives -1, which ToUnix rejects.
int MonthIndex(std::string_view name) {
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// The month counts from 0, as in std::tm. Second 60 is let through for leap seconds, and timegm
// carries it over: 08:49:60 becomes 08:50:00.
std::optional<int64_t> ToUnix(int year, int month, int day, int hour, int minute, int second) {
  if (month < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || hour < 0 ||
      minute < 0 || second < 0) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<int64_t>(timegm(&tm));
}

}  // namespace

std::string FormatHTTPDate(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<int64_t> ParseHTTPDate(std::string_view text) {
  // sscanf needs a terminated string; HTTP dates are short.
  if (text.size() > 64) return std::nullopt;
  const std::string s(text);
  // Three letters and the terminator that sscanf adds.
  char month[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;

  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (std::sscanf(s.c_str(), "%*3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", &day, month,
                  &year, &hour, &minute, &second, &used) == 6 &&
      used == static_cast<int>(s.size())) {
    // The %n is not counted among the 6 conversions; it stores the length read, so comparing it
    // with the size rejects trailing text.
    return ToUnix(year, MonthIndex(month), day, hour, minute, second);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT" (two-digit years: 70-99 are 19xx)
  used = 0;
  if (std::sscanf(s.c_str(), "%*9[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n", &day, month,
                  &year, &hour, &minute, &second, &used) == 6 &&
      used == static_cast<int>(s.size())) {
    // Year 94 becomes 1994 and 07 becomes 2007.
    return ToUnix(year < 70 ? 2000 + year : 1900 + year, MonthIndex(month), day, hour, minute,
                  second);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  used = 0;
  // %2d skips leading white space, so a day padded with a space, as in "Nov  6", is read too.
  if (std::sscanf(s.c_str(), "%*3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", month, &day, &hour,
                  &minute, &second, &year, &used) == 6 &&
      used == static_cast<int>(s.size())) {
    return ToUnix(year, MonthIndex(month), day, hour, minute, second);
  }
  return std::nullopt;
}

}  // namespace text
