#include "platform/time/time.hpp"

#include <array>
#include <cstdlib>
#include <ctime>

#include "platform/text/ascii.hpp"
#include "platform/time/calendar.hpp"

namespace timeutil {
namespace {

constexpr int64_t kDay = 86400;

// Offset east of UTC and abbreviation of the process's local zone at `unix`.
struct LocalZone {
  int32_t offset = 0;
  std::string name;
};

LocalZone LookupLocal(int64_t unix) {
  const time_t when = static_cast<time_t>(unix);
  std::tm tm{};
  if (localtime_r(&when, &tm) == nullptr) return {};
  return {static_cast<int32_t>(tm.tm_gmtoff), tm.tm_zone ? tm.tm_zone : ""};
}

// localtime_r serialises every caller on the C library's zone lock, and rows
// bring the same few instants again and again, so each thread remembers the
// offsets it looked up, by exact second. A change of TZ (which tzset() reads)
// drops them.
class OffsetCache {
 public:
  // Drops what was remembered when TZ changed since the last call.
  void Follow(const char* tz) {
    const bool set = tz != nullptr;
    if (set == tz_set_ && (!set || tz_ == tz)) return;
    tz_set_ = set;
    tz_ = set ? tz : "";
    entries_.fill(Entry{});
  }

  int32_t Offset(int64_t unix) {
    Entry& e = entries_[Slot(unix)];
    if (!e.used || e.unix != unix) e = Entry{unix, LookupLocal(unix).offset, true};
    return e.offset;
  }

 private:
  struct Entry {
    int64_t unix = 0;
    int32_t offset = 0;
    bool used = false;
  };
  static constexpr size_t kSlots = 256;

  static size_t Slot(int64_t unix) {
    return static_cast<size_t>((static_cast<uint64_t>(unix) * 0x9E3779B97F4A7C15ull) >> 56) %
           kSlots;
  }

  std::array<Entry, kSlots> entries_{};
  std::string tz_;
  bool tz_set_ = false;
};

// This thread's cache, up to date with TZ.
OffsetCache& ZoneCache() {
  thread_local OffsetCache cache;
  cache.Follow(std::getenv("TZ"));
  return cache;
}

int32_t CachedOffset(int64_t unix) { return ZoneCache().Offset(unix); }

void AppendInt(std::string& out, int64_t v, int width) {
  if (v < 0) out.push_back('-');
  text::AppendZeroPadded(out, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v),
                         width);
}

// "2006-01-02" + sep + "15:04:05" and the fraction (trailing zeros dropped, none when zero).
void AppendDateTime(std::string& out, const Time& t, char sep) {
  const Civil c = ToCivil(t);
  AppendInt(out, c.year, 4);
  out.push_back('-');
  AppendInt(out, c.month, 2);
  out.push_back('-');
  AppendInt(out, c.day, 2);
  out.push_back(sep);
  AppendInt(out, c.hour, 2);
  out.push_back(':');
  AppendInt(out, c.minute, 2);
  out.push_back(':');
  AppendInt(out, c.second, 2);
  if (c.nsec != 0) {
    std::string frac;
    AppendInt(frac, c.nsec, 9);
    frac.erase(frac.find_last_not_of('0') + 1);
    out.push_back('.');
    out += frac;
  }
}

// Signed hours and minutes of the offset, whole minutes only: "+09:00" or "+0900".
void AppendOffset(std::string& out, int32_t offset, bool colon) {
  int32_t minutes = offset / 60;
  out.push_back(minutes < 0 ? '-' : '+');
  if (minutes < 0) minutes = -minutes;
  AppendInt(out, minutes / 60, 2);
  if (colon) out.push_back(':');
  AppendInt(out, minutes % 60, 2);
}

}  // namespace

int32_t LocalOffset(int64_t unix) { return CachedOffset(unix); }

Time InLocal(Time t) {
  t.offset = CachedOffset(t.unix);
  t.utc = false;
  return t;
}

Time Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return InLocal(Time{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec), 0, true});
}

Time NowMillis() {
  Time t = Now();
  int64_t ms = (t.nsec + 500'000) / 1'000'000;
  if (ms == 1000) {
    ms = 0;
    ++t.unix;
    t = InLocal(t);
  }
  t.nsec = static_cast<int32_t>(ms * 1'000'000);
  return t;
}

Time DateUTC(int year, int month, int day) {
  return Time{detail::DaysFromCivil(year, month, day) * kDay, 0, 0, true};
}

Civil ToCivil(const Time& t) {
  const int64_t local = t.unix + t.offset;
  const int64_t days = detail::FloorDiv(local, kDay);
  const int64_t secs = local - days * kDay;
  const detail::Date d = detail::CivilFromDays(days);
  return Civil{static_cast<int>(d.year),
               d.month,
               d.day,
               static_cast<int>(secs / 3600),
               static_cast<int>(secs / 60 % 60),
               static_cast<int>(secs % 60),
               t.nsec};
}

Time FromLocalCivil(const Civil& c) {
  // Read the wall clock as UTC, correct by the local offset there, and correct
  // once more when the offset differs at the instant found (a transition lies
  // between); in a gap or an overlap either neighbouring instant is acceptable.
  const int64_t wall = detail::DaysFromCivil(c.year, c.month, c.day) * kDay + c.hour * 3600 +
                       c.minute * 60 + c.second;
  OffsetCache& zone = ZoneCache();
  const int32_t first = zone.Offset(wall);
  int64_t unix = wall - first;
  const int32_t second = zone.Offset(unix);
  if (second == first) return Time{unix, c.nsec, second, false};  // the offset at `unix` is known
  unix = wall - second;
  return InLocal(Time{unix, c.nsec, 0, false});
}

std::string FormatRFC3339(const Time& t) {
  std::string out;
  out.reserve(36);
  AppendDateTime(out, t, 'T');
  if (t.offset == 0) {
    out.push_back('Z');
  } else {
    AppendOffset(out, t.offset, true);
  }
  return out;
}

std::string FormatLong(const Time& t) {
  std::string out;
  out.reserve(48);
  AppendDateTime(out, t, ' ');
  out.push_back(' ');
  AppendOffset(out, t.offset, false);
  out.push_back(' ');
  if (t.utc) {
    out += "UTC";
    return out;
  }
  LocalZone zone = LookupLocal(t.unix);
  if (zone.offset == t.offset && !zone.name.empty()) {
    out += zone.name;
  } else {
    AppendOffset(out, t.offset, false);  // no name known for this offset
  }
  return out;
}

}  // namespace timeutil
