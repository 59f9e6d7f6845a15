/*
 * Checks how a Time is printed, turned into wall-clock fields and back, and given its local
 * offset, under zones that the tests choose themselves. A ScopedZone changes TZ for the whole
 * process until it goes out of scope, so it has to be built before the conversion it should
 * affect. The expected offsets and abbreviations come from the system's zone data, which must know
 * the named zones.
 */
#include "platform/time/time.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/unit/time/zone.hpp"

namespace {

using timeutil::Civil;
using timeutil::Time;

// Shared by several tests and therefore const; a test that needs a fraction sets it on a copy.
const Time kDate = timeutil::DateUTC(2023, 11, 10);

TEST(TimeFormat, ZeroOffsetPrintsZEvenInALocalZone) {
  ScopedZone zone("UTC");
  const Time local = timeutil::InLocal(kDate);
  // The utc flag and a zero offset are separate facts: InLocal leaves the flag false even when the
  // local zone is UTC, and the text still ends in Z.
  EXPECT_FALSE(local.utc);
  EXPECT_EQ(timeutil::FormatRFC3339(local), "2023-11-10T00:00:00Z");
  EXPECT_EQ(timeutil::FormatLong(local), "2023-11-10 00:00:00 +0000 UTC");
  // A default Time is the start of year 1, not the Unix epoch.
  EXPECT_EQ(timeutil::FormatRFC3339(Time{}), "0001-01-01T00:00:00Z");
}

TEST(TimeFormat, LocalZoneShowsItsOffsetAndName) {
  ScopedZone zone("Asia/Seoul");
  const Time local = timeutil::InLocal(kDate);
  EXPECT_EQ(local.offset, 9 * 3600);
  // Equality is about the instant: 00:00 at UTC and 09:00 at +09:00 compare equal although their
  // offsets differ.
  EXPECT_TRUE(local == kDate);
  EXPECT_EQ(timeutil::FormatRFC3339(local), "2023-11-10T09:00:00+09:00");
  EXPECT_EQ(timeutil::FormatLong(local), "2023-11-10 09:00:00 +0900 KST");
  // A UTC value stays UTC however the process's zone is set.
  EXPECT_EQ(timeutil::FormatRFC3339(kDate), "2023-11-10T00:00:00Z");
  EXPECT_EQ(timeutil::FormatLong(kDate), "2023-11-10 00:00:00 +0000 UTC");
}

TEST(TimeFormat, NegativeOffsetsAndDaylightSaving) {
  ScopedZone zone("America/New_York");
  // One date on each side of daylight saving. Midnight UTC less five hours is 19:00, less four is
  // 20:00, and both fall on the day before, so the date has to move along with the hour.
  const Time winter = timeutil::InLocal(timeutil::DateUTC(2023, 1, 15));
  const Time summer = timeutil::InLocal(timeutil::DateUTC(2023, 7, 15));
  EXPECT_EQ(timeutil::FormatRFC3339(winter), "2023-01-14T19:00:00-05:00");
  EXPECT_EQ(timeutil::FormatLong(winter), "2023-01-14 19:00:00 -0500 EST");
  EXPECT_EQ(timeutil::FormatRFC3339(summer), "2023-07-14T20:00:00-04:00");
  EXPECT_EQ(timeutil::FormatLong(summer), "2023-07-14 20:00:00 -0400 EDT");
}

TEST(TimeFormat, FractionKeepsOnlySignificantDigits) {
  // Trailing zeros go and leading zeros stay: 120 ns is 000000120 in nine digits and prints as
  // .00000012. A zero fraction loses its point as well.
  const std::pair<int32_t, std::string> cases[] = {
      {0, "2023-11-10T00:00:00Z"},
      {123'000'000, "2023-11-10T00:00:00.123Z"},
      {100'000'000, "2023-11-10T00:00:00.1Z"},
      {120, "2023-11-10T00:00:00.00000012Z"},
      {1, "2023-11-10T00:00:00.000000001Z"},
      {999'999'999, "2023-11-10T00:00:00.999999999Z"},
  };
  for (const auto& [nsec, want] : cases) {
    Time t = kDate;
    t.nsec = nsec;
    EXPECT_EQ(timeutil::FormatRFC3339(t), want);
  }
  Time t = kDate;
  t.nsec = 5'000'000;
  EXPECT_EQ(timeutil::FormatLong(t), "2023-11-10 00:00:00.005 +0000 UTC");
}

TEST(TimeCivil, RoundTripsThroughTheLocalWallClock) {
  struct Case {
    const char* zone;
    Civil wall;
    std::string rfc;
  };
  // The New York rows lie on both sides of the jump from 02:00 to 03:00 on 12 March, and after the
  // return to standard time on 5 November. Each wall time listed exists exactly once in its zone,
  // so the round trip has a single right answer.
  const Case cases[] = {
      {"Asia/Seoul", {2023, 11, 10, 9, 0, 0, 500'000'000}, "2023-11-10T09:00:00.5+09:00"},
      {"UTC", {1, 1, 1, 0, 0, 0, 0}, "0001-01-01T00:00:00Z"},
      {"UTC", {9999, 12, 31, 23, 59, 59, 999'000'000}, "9999-12-31T23:59:59.999Z"},
      {"UTC", {1969, 12, 31, 23, 59, 59, 0}, "1969-12-31T23:59:59Z"},
      {"America/New_York", {2023, 3, 12, 1, 30, 0, 0}, "2023-03-12T01:30:00-05:00"},
      {"America/New_York", {2023, 3, 12, 3, 30, 0, 0}, "2023-03-12T03:30:00-04:00"},
      {"America/New_York", {2023, 11, 5, 12, 0, 0, 0}, "2023-11-05T12:00:00-05:00"},
  };
  for (const auto& c : cases) {
    ScopedZone zone(c.zone);
    const Time t = timeutil::FromLocalCivil(c.wall);
    EXPECT_EQ(timeutil::FormatRFC3339(t), c.rfc) << c.zone;
    const Civil back = timeutil::ToCivil(t);
    EXPECT_EQ(back.year, c.wall.year);
    EXPECT_EQ(back.month, c.wall.month);
    EXPECT_EQ(back.day, c.wall.day);
    EXPECT_EQ(back.hour, c.wall.hour);
    EXPECT_EQ(back.minute, c.wall.minute);
    EXPECT_EQ(back.second, c.wall.second);
    EXPECT_EQ(back.nsec, c.wall.nsec);
  }
  ScopedZone zone("UTC");
  EXPECT_TRUE(timeutil::FromLocalCivil(Civil{}).IsZero());
  // Nested inside the UTC zone above. Destructors run in reverse order, so this one puts UTC back
  // before the outer one restores the TZ the test started with.
  ScopedZone seoul("Asia/Seoul");
  EXPECT_TRUE(timeutil::FromLocalCivil({2023, 11, 10, 9, 0, 0, 0}) == kDate);
}

// Offsets are remembered per thread; they must stay exact to the second around a
// transition and follow every change of zone, here and on a fresh thread.
TEST(TimeLocalOffset, ExactAtTransitionsAndFollowsZoneChanges) {
  // 02:00 EST is 07:00 UTC, hence seven hours on top of midnight UTC.
  const int64_t spring = timeutil::DateUTC(2023, 3, 12).unix + 7 * 3600;  // 02:00 EST becomes 03:00 EDT
  struct Case {
    const char* zone;
    int64_t unix;
    int32_t offset;
  };
  // New York returns after Seoul and UTC with the same instants, so an offset remembered under one
  // zone and handed out under another fails a row.
  const Case cases[] = {
      {"America/New_York", spring - 1, -5 * 3600}, {"America/New_York", spring, -4 * 3600},
      {"Asia/Seoul", spring - 1, 9 * 3600},        {"Asia/Seoul", spring, 9 * 3600},
      {"UTC", spring, 0},                          {"America/New_York", spring - 1, -5 * 3600},
      {"America/New_York", spring, -4 * 3600},
  };
  for (int round = 0; round < 2; ++round) {  // the second round reads what the first remembered
    for (const auto& c : cases) {
      ScopedZone zone(c.zone);
      EXPECT_EQ(timeutil::LocalOffset(c.unix), c.offset) << c.zone << " " << c.unix;
      // 1 is not an offset in the table, so a result that was never written cannot pass. The join
      // comes before the read and inside the zone's scope, so TZ stays put while the thread runs.
      int32_t elsewhere = 1;
      std::thread([&] { elsewhere = timeutil::LocalOffset(c.unix); }).join();
      EXPECT_EQ(elsewhere, c.offset) << c.zone << " on another thread";
    }
  }
}

TEST(TimeNow, IsLocalAndMillisecondRounded) {
  ScopedZone zone("Asia/Seoul");
  const Time now = timeutil::Now();
  EXPECT_EQ(now.offset, 9 * 3600);
  EXPECT_FALSE(now.utc);
  const Time ms = timeutil::NowMillis();
  // Whole milliseconds only: 123456789 ns would leave a remainder of 456789.
  EXPECT_EQ(ms.nsec % 1'000'000, 0);
  EXPECT_EQ(ms.offset, 9 * 3600);
}

}  // namespace
