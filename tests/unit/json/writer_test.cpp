/*
 * Compares the text json::Writer builds, byte for byte, with what is expected. Calls chain on one
 * writer, which puts in the commas and colons itself, so callers just open, fill and close
 * containers in order. String quotes and escapes plain text, while RawCompact takes text that is
 * already JSON, drops the whitespace between tokens and rewrites few characters inside strings.
 */
#include "platform/json/writer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(WriterString, EscapesAsTheServiceConventionSays) {
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"", R"("")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<b>&amp;", R"("\u003cb\u003e\u0026amp;")"},
      {"\u2028x\u2029", R"("\u2028x\u2029")"},
      {"한글 😀 é", "\"한글 😀 é\""},
      // Invalid UTF-8: one U+FFFD per byte that does not start a valid sequence.
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\x80", R"("\ufffd")"},
  };
  for (const auto& c : cases) {
    json::Writer w;
    w.String(c.in);
    EXPECT_EQ(w.str(), c.out) << c.in;
  }
}

// Strings are scanned several bytes at a time: an escape must come out the
// same wherever it falls relative to those steps and to the string's end, and
// so must the plain bytes on both sides of it.
TEST(WriterString, EscapesAtEveryPositionAndLength) {
  const Case specials[] = {
      {"\"", R"(\")"},         {"\\", R"(\\)"},         {"\n", R"(\n)"},
      {"\x1f", R"(\u001f)"},   {"<", R"(\u003c)"},      {">", R"(\u003e)"},
      {"&", R"(\u0026)"},      {"\xff", R"(\ufffd)"},   {"\u2029", R"(\u2029)"},
      {"é", "é"},              {"😀", "😀"},            {"\x7f", "\x7f"},
      {std::string(1, '\0'), R"(\u0000)"},
  };
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";  // 46 bytes
  for (const auto& special : specials) {
    // Up to 34 bytes on each side carry the special piece past the edges of 8, 16 and 32 byte
    // steps.
    for (size_t before = 0; before <= 34; ++before) {
      for (size_t after = 0; after <= 34; ++after) {
        // The tail comes from the other end of the alphabet text, so short heads and tails differ
        // and a swapped piece would show. With after = 0 the start equals the size, which substr
        // allows and answers with an empty string.
        const std::string head = plain.substr(0, before), tail = plain.substr(plain.size() - after);
        json::Writer w;
        w.String(head + special.in + tail);
        ASSERT_EQ(w.str(), "\"" + head + special.out + tail + "\"")
            << "escape of " << special.out << " after " << before << " before " << after;
      }
    }
  }
}

TEST(Writer, NestsContainersWithSeparators) {
  json::Writer w;
  w.BeginObject();
  w.Key("a")
      .BeginArray()
      .Int(1)
      .Bool(true)
      .Null()
      .BeginObject()
      .Key("b")
      .String("c")
      .EndObject()
      .EndArray();
  w.Key("d").BeginObject().EndObject();
  w.Key("e").BeginArray().EndArray();
  // The smallest int64 has no positive counterpart in its type, so printing it by negating first
  // would overflow.
  w.Key("f").Int(-9223372036854775807 - 1);
  w.Key("g").BeginArray().BeginArray().EndArray().BeginArray().Int(0).EndArray().EndArray();
  w.EndObject();
  EXPECT_EQ(w.Take(),
            R"({"a":[1,true,null,{"b":"c"}],"d":{},"e":[],"f":-9223372036854775808,"g":[[],[0]]})");
}

// The text grows past its first room many times over; every piece must land
// where it belongs, across each growth.
TEST(Writer, LongTextsKeepEveryPieceAcrossGrowth) {
  json::Writer w;
  std::string expected = "[";
  w.BeginArray();
  for (int i = 0; i < 2000; ++i) {
    const std::string value(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26));
    w.BeginObject().Key("n").Int(i).Key("s").String(value + "<").EndObject();
    expected += (i ? "," : "") + std::string(R"({"n":)") + std::to_string(i) + R"(,"s":")" +
                value + R"(\u003c"})";
  }
  w.EndArray();
  expected += "]";
  EXPECT_EQ(w.str(), expected);
  EXPECT_GE(w.Capacity(), expected.size());
  EXPECT_EQ(w.Take(), expected);
}

TEST(Writer, KeysAreEscapedToo) {
  json::Writer w;
  w.BeginObject().Key("<k>").Bool(false).EndObject();
  EXPECT_EQ(w.str(), R"({"\u003ck\u003e":false})");
}

// A backslash pair does not escape the quote after it: in ["\\", " "] the first string ends there,
// so the next space is dropped while the quoted one stays. Escapes already present are copied, not
// decoded. Empty input gives null.
TEST(WriterRawCompact, DropsWhitespaceAndReescapesOnlyHtmlAndSeparators) {
  const Case cases[] = {
      {R"([ "a",  "b" ])", R"(["a","b"])"},
      {"{ \"k\" : \"x y\" ,\n\t\"n\" : [ 1 , 2.5e3 ] , \"t\": true }",
       R"({"k":"x y","n":[1,2.5e3],"t":true})"},
      {R"(" a\" b ")", R"(" a\" b ")"},
      {R"(["\\", " "])", R"(["\\"," "])"},
      {R"("<a>&")", R"("\u003ca\u003e\u0026")"},
      {R"("\u003c \n \/ \ud83d\ude00")", R"("\u003c \n \/ \ud83d\ude00")"},
      {"\"\u2028\"", R"("\u2028")"},
      {"\"한 글\"", "\"한 글\""},
      {"  null ", "null"},
      {"\t5\n", "5"},
      {"", "null"},
  };
  for (const auto& c : cases) {
    json::Writer w;
    w.RawCompact(c.in);
    EXPECT_EQ(w.str(), c.out) << c.in;
  }
}

TEST(WriterRawCompact, ReescapesAtEveryPositionAndLength) {
  const Case specials[] = {
      {"<", R"(\u003c)"}, {"&", R"(\u0026)"},       {"\u2028", R"(\u2028)"},
      {"\\\"", "\\\""},   {"\\\\", "\\\\"},        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {" ", " "},         {"\t", "\t"},
  };
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (const auto& special : specials) {
    for (size_t before = 0; before <= 34; ++before) {
      for (size_t after = 0; after <= 34; ++after) {
        const std::string head = plain.substr(0, before), tail = plain.substr(plain.size() - after);
        const std::string body = head + special.in + tail;
        json::Writer w;
        // The body appears twice with blanks around it, so losing track of where the first string
        // ends would spoil the second.
        w.RawCompact("[ \"" + body + "\" , \"" + body + "\" ]");
        const std::string out = "\"" + head + special.out + tail + "\"";
        ASSERT_EQ(w.str(), "[" + out + "," + out + "]")
            << "escape of " << special.out << " after " << before << " before " << after;
      }
    }
  }
}

TEST(WriterRawCompact, TakesItsPlaceAmongMembers) {
  json::Writer w;
  // Empty raw text still yields null, so the key before it is not left without a value.
  w.BeginObject().Key("tag").RawCompact("").Key("choice").RawCompact("[ 1 ]").EndObject();
  EXPECT_EQ(w.str(), R"({"tag":null,"choice":[1]})");
}

TEST(ErrorBody, WrapsTheMessage) {
  EXPECT_EQ(json::ErrorBody("record not found"), R"({"error":"record not found"})");
  EXPECT_EQ(json::ErrorBody("a<b \"q\""), R"({"error":"a\u003cb \"q\""})");
  EXPECT_EQ(json::ErrorBody(""), R"({"error":""})");
}

}  // namespace
