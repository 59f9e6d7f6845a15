/*
 * Binds JSON bodies into a record and checks the filled fields or the exact error text. BindRec
 * hands json::Bind descriptors that point into a Rec, and ErrorOf turns the outcome into one
 * string, so tables can list failures beside successes. The syntax of the first value is settled
 * before member types, and text after that value is ignored. A type error does not stop the
 * filling, so a failed bind can leave a partly filled record.
 */
#include "platform/json/bind.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// A record with one field of every kind the binder fills.
struct Rec {
  std::string Name;
  int64_t Count = 0;
  int32_t Small = 0;
  json::Document Doc;
  std::string Note;

  // Each descriptor holds the address of a member, so the record must stay in place until Bind
  // returns. The kind of descriptor sets the type name seen in errors, such as int32 for small.
  std::array<json::Field, 5> Fields() {
    return {json::StringField("name", &Name), json::Int64Field("count", &Count),
            json::Int32Field("small", &Small), json::DocumentField("doc", &Doc),
            json::StringField("note", &Note)};
  }
};

// The name given here becomes the prefix in type errors, as in Rec.count. The temporary array from
// Fields lives until the full expression ends, which covers the whole call.
core::Result<void> BindRec(std::string_view body, Rec& r) {
  return json::Bind(body, "Rec", r.Fields());
}

// Success becomes "<ok>", so one comparison covers both outcomes. The record is thrown away; tests
// that check fields call BindRec themselves.
std::string ErrorOf(std::string_view body) {
  Rec r;
  auto result = BindRec(body, r);
  return result ? std::string("<ok>") : result.error().message;
}

struct ErrorCase {
  std::string body;
  std::string message;
};

// Whitespace alone gives EOF; once a value has begun, running out of input gives unexpected EOF.
// Truncation outranks type errors: {"name":1 holds a number for a string field, yet the missing
// end is reported. The 10,000 brackets sit exactly at the nesting limit, so they fail for lack of
// input, not for depth.
TEST(Bind, EmptyAndTruncatedBodies) {
  const ErrorCase cases[] = {
      {"", "EOF"},
      {" \n\t\r ", "EOF"},
      {"{", "unexpected EOF"},
      {"  {\"name\":\"ab", "unexpected EOF"},
      {"{\"name\":", "unexpected EOF"},
      {"{\"name\"", "unexpected EOF"},
      {"{\"name\":1", "unexpected EOF"},
      {"{\"name\":1,", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {"[1", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"1.", "unexpected EOF"},
      {"1e", "unexpected EOF"},
      {"1e+", "unexpected EOF"},
      {"\"abc\\u12", "unexpected EOF"},
      {"\"abc\\", "unexpected EOF"},
      {std::string(10000, '['), "unexpected EOF"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.body), c.message) << c.body;
}

// The byte named is the first that cannot continue the text. In 01 the zero is already a complete
// number, so the 1 is reported as following a key:value pair. Bytes are shown one by one as code
// points, without decoding UTF-8: C3 A9 is reported as U+00C3, which the message itself encodes as
// C3 83.
TEST(Bind, SyntaxErrorsNameTheByteAndThePlace) {
  const ErrorCase cases[] = {
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\":\"x\ty\"}", "invalid character '\\t' in string literal"},
      {"{\"a\":\"\\x\"}", "invalid character 'x' in string escape code"},
      {"{\"a\":\"\\u12g4\"}", "invalid character 'g' in \\u hexadecimal character escape"},
      {"{\"a\":-x}", "invalid character 'x' in numeric literal"},
      {"{\"a\":1.x}", "invalid character 'x' after decimal point in numeric literal"},
      {"{\"a\":1ex}", "invalid character 'x' in exponent of numeric literal"},
      {"{\"a\":1e-}", "invalid character '}' in exponent of numeric literal"},
      {"{\"a\":01}", "invalid character '1' after object key:value pair"},
      {"{\"a\":trux}", "invalid character 'x' in literal true (expecting 'e')"},
      {"{\"a\":fals}", "invalid character '}' in literal false (expecting 'e')"},
      {"{\"a\":nUll}", "invalid character 'U' in literal null (expecting 'u')"},
      {"{\"a\":'x'}", "invalid character '\\'' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {"\\", "invalid character '\\\\' looking for beginning of value"},
      {"\xc3\xa9",
       "invalid character '\xc3\x83' looking for beginning of value"},  // shown as U+00C3
      {"\x85", "invalid character '\\u0085' looking for beginning of value"},
      {"\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value"},  // a BOM
      // The whole value is checked before any field is filled: syntax beats type.
      {"{\"count\":\"x\", \"b\" 1}", "invalid character '1' after object key"},
      {"[\"x\" \"y\"]", "invalid character '\"' after array element"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.body), c.message) << c.body;
}

TEST(Bind, NestingDepthIsLimited) {
  EXPECT_EQ(ErrorOf(std::string(10001, '[')), "invalid character '[' exceeded max depth");
  // The object takes level 1, so the 10,000th bracket is already too deep. Nothing closes the
  // brackets, so without the depth check the answer would be unexpected EOF.
  EXPECT_EQ(ErrorOf("{\"doc\":" + std::string(1'000'000, '[')),
            "invalid character '[' exceeded max depth");
  // The object itself is one level: 9,999 arrays inside fit, 10,000 do not.
  const std::string fits = "{\"doc\":" + std::string(9999, '[') + std::string(9999, ']') + "}";
  Rec r;
  ASSERT_TRUE(BindRec(fits, r)) << r.Doc.Text().size();
  // 9,999 opening and 9,999 closing brackets make 19,998 characters; the object's own closing
  // brace is not part of the kept text.
  EXPECT_EQ(r.Doc.Text().size(), 2 * 9999u);
  const std::string too_deep =
      "{\"doc\":" + std::string(10000, '[') + std::string(10000, ']') + "}";
  EXPECT_EQ(ErrorOf(too_deep), "invalid character '[' exceeded max depth");
}

// Another type at the top is refused by its kind, without quoting a number's text. The rows with a
// tail, such as -1.5e3 x, show that the tail does not turn the result into a syntax error.
TEST(Bind, TopLevelMustBeAnObjectOrNull) {
  const ErrorCase cases[] = {
      {"[1]", "json: cannot unmarshal array into value of type Rec"},
      {"\"s\"", "json: cannot unmarshal string into value of type Rec"},
      {"12", "json: cannot unmarshal number into value of type Rec"},
      {"-1.5e3 x", "json: cannot unmarshal number into value of type Rec"},
      {"true", "json: cannot unmarshal bool into value of type Rec"},
      {"false", "json: cannot unmarshal bool into value of type Rec"},
      {"null", "<ok>"},
      {" null garbage", "<ok>"},
      {"{}", "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.body), c.message) << c.body;
}

// The ranges are tested one step outside: 2147483648 is one above the int32 maximum, -2147483649
// one below the minimum. 1e3 is refused although its value is whole. An integer field quotes the
// offending number, a string field does not. A key spelled COUNT is reported under the declared
// name count.
TEST(Bind, MemberOfTheWrongTypeFails) {
  const ErrorCase cases[] = {
      {R"({"count":5.5})", "json: cannot unmarshal number 5.5 into field Rec.count of type int64"},
      {R"({"count":1e3})", "json: cannot unmarshal number 1e3 into field Rec.count of type int64"},
      {R"({"count":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field Rec.count of type int64"},
      {R"({"count":"5"})", "json: cannot unmarshal string into field Rec.count of type int64"},
      {R"({"count":true})", "json: cannot unmarshal bool into field Rec.count of type int64"},
      {R"({"count":[1]})", "json: cannot unmarshal array into field Rec.count of type int64"},
      {R"({"COUNT":{}})", "json: cannot unmarshal object into field Rec.count of type int64"},
      {R"({"small":2147483648})",
       "json: cannot unmarshal number 2147483648 into field Rec.small of type int32"},
      {R"({"small":-2147483649})",
       "json: cannot unmarshal number -2147483649 into field Rec.small of type int32"},
      {R"({"name":5})", "json: cannot unmarshal number into field Rec.name of type string"},
      {R"({"name":false})", "json: cannot unmarshal bool into field Rec.name of type string"},
      {R"({"name":["a"]})", "json: cannot unmarshal array into field Rec.name of type string"},
      {R"({"name":{"a":1}})", "json: cannot unmarshal object into field Rec.name of type string"},
      // The first type error is the one reported.
      {R"({"name":1,"count":"x"})",
       "json: cannot unmarshal number into field Rec.name of type string"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.body), c.message) << c.body;
}

// count fails in the middle of the body, yet note and small, which follow it, are still filled,
// and Count keeps its earlier 0. Callers must check the result, not the fields.
TEST(Bind, TypeErrorStillFillsTheOtherMembers) {
  Rec r;
  auto result = BindRec(R"({"name":"before","count":"x","note":"after","small":3})", r);
  ASSERT_FALSE(result);
  EXPECT_EQ(r.Name, "before");
  EXPECT_EQ(r.Note, "after");
  EXPECT_EQ(r.Small, 3);
  EXPECT_EQ(r.Count, 0);
}

TEST(Bind, FillsFields) {
  struct Want {
    std::string body;
    std::string name;
    int64_t count;
    int32_t small;
    // nullopt stands for a body without the member, the text "null" for an explicit null. A
    // document field records that difference; the string and integer fields do not.
    std::optional<std::string> doc;
  };
  // Document text keeps its inner spaces, but blanks around the value are cut off. Among
  // duplicates the order in the body decides, even if the earlier key is the exact match: name
  // then Name gives "b". The smallest int64 is written as a subtraction because
  // 9223372036854775808 does not fit the type before the minus applies.
  const Want cases[] = {
      {R"({"name":"a","count":-42,"small":7,"doc":[ "a",  "b" ]})", "a", -42, 7,
       R"([ "a",  "b" ])"},
      {"null", "", 0, 0, std::nullopt},
      {"{}", "", 0, 0, std::nullopt},
      // Case-insensitive names, including the two non-ASCII letters that fold to ASCII.
      {R"({"NAME":"x","CoUnT":3,"ſmall":4})", "x", 3, 4, std::nullopt},
      {R"({"n\u0061me":"esc"})", "esc", 0, 0, std::nullopt},
      // Duplicates: the last one wins; null leaves the field as it is.
      {R"({"name":"a","Name":"b"})", "b", 0, 0, std::nullopt},
      {R"({"name":"a","name":null,"count":null,"small":null})", "a", 0, 0, std::nullopt},
      {R"({"doc":null})", "", 0, 0, "null"},
      {R"({"doc":1.5e3})", "", 0, 0, "1.5e3"},
      {R"({"doc":"x\"y"})", "", 0, 0, R"("x\"y")"},
      {R"({"doc": {"a" : "]}" , "b":[ ]} , "name":"n"})", "n", 0, 0, R"({"a" : "]}" , "b":[ ]})"},
      // Unknown members are skipped whatever they hold.
      {R"({"unknown":{"deep":[1,2,{"x":"}\"]"}]},"name":"z","other":-1e5})", "z", 0, 0,
       std::nullopt},
      // Only the first value is read; what follows is never looked at.
      {R"({"name":"x"} trailing garbage {)", "x", 0, 0, std::nullopt},
      {R"({"name":"x"}{"name":"y"})", "x", 0, 0, std::nullopt},
      {R"({"count":-0})", "", 0, 0, std::nullopt},
      {R"({"count":9223372036854775807})", "", 9223372036854775807, 0, std::nullopt},
      {R"({"count":-9223372036854775808,"small":-2147483648})", "", -9223372036854775807 - 1,
       -2147483647 - 1, std::nullopt},
  };
  for (const auto& c : cases) {
    Rec r;
    auto result = BindRec(c.body, r);
    ASSERT_TRUE(result) << c.body << ": " << result.error().message;
    EXPECT_EQ(r.Name, c.name) << c.body;
    EXPECT_EQ(r.Count, c.count) << c.body;
    EXPECT_EQ(r.Small, c.small) << c.body;
    EXPECT_EQ(r.Doc.text, c.doc) << c.body;
  }
}

TEST(Bind, DecodesStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("\u0041\n\r\t\b\f\"\\\/")", "A\n\r\t\b\f\"\\/"},
      {R"("\ud83d\ude00 \u00e9\u20ac")", "😀 é€"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"한글\"", "한글"},
      // Lone surrogates and invalid UTF-8 become U+FFFD.
      {R"("\ud800x")", "\uFFFDx"},
      {R"("\udc00")", "\uFFFD"},
      {R"("\ud800\u0041")",
       "\uFFFD"
       "A"},
      {R"("\ud800\ud800\udc00")", "\uFFFD\U00010000"},
      {"\"a\xff"
       "b\"",
       "a\uFFFD"
       "b"},
      {"\"\xe2\x82\"", "\uFFFD\uFFFD"},
      {"\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& [literal, want] : cases) {
    Rec r;
    auto result = BindRec("{\"name\":" + literal + "}", r);
    ASSERT_TRUE(result) << literal << ": " << result.error().message;
    EXPECT_EQ(r.Name, want) << literal;
  }
}

TEST(Bind, ExactNameBeatsFoldedNameAndFoldingTakesTheFirstField) {
  struct TwoNames {
    std::string a, b;
  } v;
  const std::array fields = {json::StringField("userName", &v.a),
                             json::StringField("username", &v.b)};
  // The exact match wins although userName comes first and would also match by folding.
  ASSERT_TRUE(json::Bind(R"({"username":"exact"})", "T", fields));
  EXPECT_EQ(v.a, "");
  EXPECT_EQ(v.b, "exact");
  ASSERT_TRUE(json::Bind(R"({"USERNAME":"folded"})", "T", fields));
  EXPECT_EQ(v.a, "folded");
  // Still the value from the first call: Bind leaves a field alone when the body does not name it.
  EXPECT_EQ(v.b, "exact");
}

TEST(RequiredError, NamesRecordAndField) {
  EXPECT_EQ(json::RequiredError("RefreshTokenRequest", "RefreshToken"),
            "Key: 'RefreshTokenRequest.RefreshToken' Error:Field validation for 'RefreshToken' "
            "failed on the "
            "'required' tag");
}

}  // namespace
