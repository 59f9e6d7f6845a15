// The shared text rules: each table holds the cases where the variants differ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/text/ascii.hpp"
#include "platform/text/base64.hpp"
#include "platform/text/http_date.hpp"
#include "platform/text/percent.hpp"
#include "platform/text/stamp.hpp"
#include "platform/text/utf8.hpp"

namespace {

// Exercises the shared text helpers through tables of inputs and expected outputs: ASCII folding
// and lists, digit padding, UTF-8 checks, percent escapes and queries, Base64, log timestamps and
// HTTP dates. The functions are called directly, and the refused inputs sit beside the accepted
// ones to mark where each rule ends. Only the timestamp test touches process state, the time zone,
// and it puts that back.
TEST(Ascii, FoldsOnlyAsciiLettersAndTrimsSpacesAndTabs) {
  EXPECT_TRUE(text::EqualFold("Content-TYPE", "content-type"));
  EXPECT_FALSE(text::EqualFold("a", "ab"));
  EXPECT_FALSE(text::EqualFold("\xC3\x84", "\xC3\xA4"));  // Ä and ä are not ASCII
  EXPECT_FALSE(text::EqualFold("[", "{"));                 // 0x5B and 0x7B differ by 32 too
  EXPECT_EQ(text::ToUpperAscii("get, Post-1"), "GET, POST-1");
  EXPECT_EQ(text::ToLowerAscii("X-Ünï"), "x-Ünï");
  EXPECT_EQ(text::Trim(" \t a b \t"), "a b");
  EXPECT_EQ(text::Trim("\r\na\n"), "\r\na\n");  // only optional white space goes
  EXPECT_EQ(text::Trim(" \t "), "");
}

TEST(Ascii, FindsTokensInCommaLists) {
  // Elements are split at commas, trimmed, and compared whole without regard to case. Empty
  // elements do no harm, but quotes are not removed, so a quoted "close" is a different token.
  const std::pair<std::string_view, bool> cases[] = {
      {"close", true},        {"keep-alive, Close", true}, {"keep-alive,\tclose\t", true},
      {"closed", false},      {"cl ose", false},           {"", false},
      {"a,,close,", true},    {"\"close\"", false},
  };
  for (const auto& [list, found] : cases) EXPECT_EQ(text::HasToken(list, "close"), found) << list;
}

TEST(Ascii, PadsDigits) {
  // The width is a minimum, not a cut: 2024 at width 2 keeps its four digits, and zero at width 0
  // still prints one. The last value is the largest uint64_t, with 20 digits.
  const std::tuple<uint64_t, int, std::string_view> cases[] = {
      {0, 0, "0"}, {7, 2, "07"}, {2024, 2, "2024"}, {5, 6, "000005"}, {18446744073709551615u, 4, "18446744073709551615"},
  };
  for (const auto& [value, width, out] : cases) {
    // Starts non-empty to show that the digits are appended and the earlier text is kept.
    std::string s = "x";
    text::AppendZeroPadded(s, value, width);
    EXPECT_EQ(s, "x" + std::string(out));
  }
}

TEST(Utf8, JudgesSequencesAndReplacesEachBadByte) {
  // Zero means that no valid sequence starts here, which includes empty input. The rows sit on the
  // borders: E0 A0 80 is U+0800, the first character that needs three bytes, and F4 8F BF BF is
  // U+10FFFF, the last one there is.
  const std::pair<std::string_view, size_t> lengths[] = {
      {"", 0},           {"a", 1},           {"\xC2\x80", 2},     {"\xC1\xBF", 0},  // overlong
      {"\xE0\x9F\xBF", 0}, {"\xE0\xA0\x80", 3}, {"\xED\xA0\x80", 0},  // surrogate
      {"\xEF\xBF\xBF", 3}, {"\xF0\x8F\xBF\xBF", 0}, {"\xF4\x8F\xBF\xBF", 4}, {"\xF4\x90\x80\x80", 0},
      {"\xF5\x80\x80\x80", 0}, {"\xE2\x82", 0},  // cut short
  };
  for (const auto& [s, n] : lengths) EXPECT_EQ(text::Utf8SequenceLength(s), n) << testing::PrintToString(s);
  // EF BF BD is U+FFFD. The two bytes of the cut-short sequence are replaced one by one, so two
  // marks appear. The literal is split because a "b" right after \x82 would be read as another hex
  // digit.
  EXPECT_EQ(text::ValidUtf8("a\xE2\x82" "b\xC3\xA9"), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xC3\xA9");
}

TEST(Percent, DecodesAndQuotesTheFirstBadEscape) {
  struct Case {
    std::string_view in;
    text::Plus plus;
    std::optional<std::string_view> out;  // nullopt: the error below
    std::string_view error;
  };
  // The error quotes at most three bytes from the bad percent sign, so "%%41" reports "%%4". The
  // row with %00 gives its length of 3 explicitly, since a view made from the bare literal would
  // end at the zero byte.
  const Case cases[] = {
      {"/a%20b+c", text::Plus::kLiteral, "/a b+c", ""},
      {"a%2fb+c", text::Plus::kSpace, "a/b c", ""},
      {"%00%C3%A9", text::Plus::kLiteral, std::string_view("\0\xC3\xA9", 3), ""},
      {"ok%41%zz%4", text::Plus::kLiteral, std::nullopt, "invalid URL escape \"%zz\""},
      {"x%4", text::Plus::kSpace, std::nullopt, "invalid URL escape \"%4\""},
      {"x%", text::Plus::kSpace, std::nullopt, "invalid URL escape \"%\""},
      {"%%41", text::Plus::kSpace, std::nullopt, "invalid URL escape \"%%4\""},
  };
  for (const Case& c : cases) {
    auto decoded = text::DecodePercent(c.in, c.plus);
    if (c.out) {
      ASSERT_TRUE(decoded) << c.in;
      EXPECT_EQ(*decoded, *c.out);
    } else {
      ASSERT_FALSE(decoded) << c.in;
      EXPECT_EQ(decoded.error().message, c.error);
    }
  }
}

TEST(Percent, EachEscapeKeepsItsOwnSet) {
  // One input for all four, so the results can be compared character by character. EscapeNonAscii
  // leaves "%" alone, so text that is already escaped is not escaped twice; the other three turn
  // it into %25.
  const std::string_view in = "a-_.~ $&+,/:;=@%?#\xC3\xA9";
  EXPECT_EQ(text::EscapeRedirectPath(in), "a-_.~%20$&+,/:;=@%25%3F%23%C3%A9");
  EXPECT_EQ(text::EscapePathSegment(in), "a-_.~%20%24%26%2B%2C%2F%3A%3B%3D%40%25%3F%23%C3%A9");
  EXPECT_EQ(text::EscapeQueryComponent(in), "a-_.~+%24%26%2B%2C%2F%3A%3B%3D%40%25%3F%23%C3%A9");
  EXPECT_EQ(text::EscapeNonAscii(in), "a-_.~ $&+,/:;=@%?#%C3%A9");
}

TEST(Percent, SplitsAndDecodesQueriesUnderEachRule) {
  const std::string_view raw = "a=1&&b&c=x+y%21&d;e=2&a=%zz&f=%41&a=3";
  const auto split = text::SplitQuery(raw);
  // There are eight pieces between the ampersands, and the empty one in "&&" is dropped.
  ASSERT_EQ(split.size(), 7u);
  EXPECT_EQ(split[1].key, "b");
  // A key without "=" has no value at all, which differs from an empty one until the query is
  // decoded.
  EXPECT_FALSE(split[1].value.has_value());
  EXPECT_EQ(split[3].key, "d;e");
  auto keys = [](const std::vector<text::QueryPair>& pairs) {
    std::string out;
    for (const auto& p : pairs) out += p.key + "=" + p.value + ",";
    return out;
  };
  // A pair that can't be decoded, a=%zz, is left out and the rest still come through. The rules
  // differ on the semicolon: kEngine drops the pair d;e=2, while kProxyEvent keeps it with the
  // semicolon in its key.
  EXPECT_EQ(keys(text::DecodeQuery(raw, text::QueryRule::kEngine)), "a=1,b=,c=x y!,f=A,a=3,");
  EXPECT_EQ(keys(text::DecodeQuery(raw, text::QueryRule::kProxyEvent)), "a=1,b=,c=x y!,d;e=2,f=A,a=3,");
  // The first usable value wins, so this is 1 and not the later 3.
  EXPECT_EQ(text::FindQueryValue(raw, "a", text::QueryRule::kEngine), "1");
  EXPECT_EQ(text::FindQueryValue("a=%zz&a=2", "a", text::QueryRule::kEngine), "2");
  EXPECT_EQ(text::FindQueryValue(raw, "d;e", text::QueryRule::kEngine), std::nullopt);
  EXPECT_EQ(text::FindQueryValue(raw, "d;e", text::QueryRule::kProxyEvent), "2");
  EXPECT_EQ(text::FindQueryValue(raw, "missing", text::QueryRule::kEngine), std::nullopt);
}

TEST(Base64, EncodesBothForms) {
  // The lengths cover whole groups of three bytes and one or two left over. FB FF splits into the
  // six-bit values 62, 63 and 60; the first two are where the alphabets differ, giving "+/8=" and
  // "-_8".
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8=", "-_8"},
      {"\xFB\xFF\xBF", "+/+/", "-_-_"},
      {std::string_view("\x00\xFF\xFE\x80?", 5), "AP/+gD8=", "AP_-gD8"},
  };
  for (const auto& [plain, standard, url] : cases) {
    EXPECT_EQ(text::EncodeBase64(plain, text::kBase64Standard), standard);
    EXPECT_EQ(text::EncodeBase64(plain, text::kBase64Url), url);
    EXPECT_EQ(text::DecodeBase64(standard, text::kBase64Standard).value(), plain);
    EXPECT_EQ(text::DecodeBase64(url, text::kBase64Url).value(), plain);
  }
}

TEST(Base64, RefusesWithTheOffsetOfEachForm) {
  struct Case {
    std::string_view in;
    const text::Base64Form& form;
    int offset;                // -1: decodes to `plain`
    std::string_view plain{};
  };
  // Offsets count bytes of the raw input, skipped line breaks included. In the last row 16
  // characters, two line-break bytes and "Yg=" make 21, the end, where the second "=" is missing.
  // For "Zm9vY" the standard form reports the end, 5, and the URL form the lone character, 4.
  const Case cases[] = {
      // The standard form skips line breaks and requires the padding.
      {"Zm9v\r\nYg=\n=", text::kBase64Standard, -1, "foob"},
      {"Zm9v\r\nYmFy\n", text::kBase64Standard, -1, "foobar"},
      {"Zm9vY", text::kBase64Standard, 5},  // ends inside a group
      {"Zg", text::kBase64Standard, 2},     // a group cut short, no padding
      {"Zm9", text::kBase64Standard, 3},
      {"Zm9vYg=", text::kBase64Standard, 7},
      {"Zg=", text::kBase64Standard, 3},  // half the padding
      {"Zm9vY===", text::kBase64Standard, 5},
      {"Z===", text::kBase64Standard, 1},  // padding after one character
      {"Zg=x", text::kBase64Standard, 3},  // data after the padding
      {"Zg==Zg==", text::kBase64Standard, 4},
      {"Zm8=Zg==", text::kBase64Standard, 4},
      {"Zm9v!", text::kBase64Standard, 4},  // outside the alphabet
      {"Zm-v", text::kBase64Standard, 2},   // the URL alphabet is not the standard one
      {"Zm9v-_", text::kBase64Standard, 4},
      // The URL form refuses padding, line breaks and the standard alphabet.
      {"Zm9vY", text::kBase64Url, 4},  // a lone trailing character
      {"Z", text::kBase64Url, 0},
      {"Zg==", text::kBase64Url, 2},
      {"Zm+v", text::kBase64Url, 2},
      {"Zm/v", text::kBase64Url, 2},
      {"Zm9v+A", text::kBase64Url, 4},
      {"Zm9 v", text::kBase64Url, 3},
      {"Zm9v\n", text::kBase64Url, 4},
      // A bad character past whole groups, and inside a later group.
      {"Zm9vYmFyZm9vYmFy!", text::kBase64Url, 16},
      {"Zm9vYmFyZm9vYm!y", text::kBase64Url, 14},
      {"Zm9vYmFyZm9vYmFy\r\nYg=", text::kBase64Standard, 21},
  };
  for (const Case& c : cases) {
    auto decoded = text::DecodeBase64(c.in, c.form);
    if (c.offset < 0) {
      ASSERT_TRUE(decoded) << c.in << ": " << decoded.error().message;
      EXPECT_EQ(*decoded, c.plain) << c.in;
    } else {
      ASSERT_FALSE(decoded) << c.in;
      EXPECT_EQ(decoded.error().message, "illegal base64 data at input byte " + std::to_string(c.offset)) << c.in;
    }
  }
}

TEST(Stamp, WritesLocalWallClockWithTheGapOfItsLog) {
  const char* tz = std::getenv("TZ");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> saved = tz ? std::optional<std::string>(tz) : std::nullopt;
  // POSIX counts the offset westward, so UTC-9 is nine hours ahead of UTC and 08:49:37 becomes
  // 17:49:37.
  setenv("TZ", "UTC-9", 1);
  tzset();
  // EXPECT rather than ASSERT, so a mismatch doesn't skip restoring the zone below.
  EXPECT_EQ(text::LocalStamp(text::kConsoleStampGap, 784111777), "1994/11/06 17:49:37");
  EXPECT_EQ(text::LocalStamp(text::kRequestStampGap, 784111777), "1994/11/06 - 17:49:37");
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    // An unset TZ is not the same as an empty one, so it is removed again.
    unsetenv("TZ");
  }
  // The C library must reread TZ, or later tests in this process would keep the changed zone.
  tzset();
}

TEST(HttpDate, RoundTripsAndRefusesOutOfRangeFields) {
  EXPECT_EQ(text::FormatHTTPDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(text::ParseHTTPDate(text::FormatHTTPDate(1700000000)), 1700000000);
  // Hour 24 is the first one out of range. The zone must read GMT, and even one trailing space is
  // refused.
  for (std::string_view bad : {"Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Xyz 1994 08:49:37 GMT",
                               "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Nov 1994 08:49:37 GMT "}) {
    EXPECT_FALSE(text::ParseHTTPDate(bad).has_value()) << bad;
  }
}

}  // namespace
