// The path and query forms of proxy events.
#include <gtest/gtest.h>

#include "platform/lambda/target.hpp"

namespace {

// The fragment is cut off before the query is split, so "/p?x=1#frag?y" gives the query x=1. Only
// path is decoded, and a plus stays a plus there; raw_path and raw_query keep their escapes.
TEST(EventPath, SplitsQueryAndDecodesThePath) {
  struct Case {
    std::string text, raw_path, path, raw_query;
  };
  const Case cases[] = {
      {"/program", "/program", "/program", ""},
      {"/swagger/a%20b+c", "/swagger/a%20b+c", "/swagger/a b+c", ""},
      {"/p?x=1&y=%41", "/p", "/p", "x=1&y=%41"},
      {"/p?x=1#frag?y", "/p", "/p", "x=1"},
      {"/hello world", "/hello world", "/hello world", ""},
      {"/%E2%9C%93", "/%E2%9C%93", "/\xE2\x9C\x93", ""},
  };
  for (const Case& c : cases) {
    auto parsed = lambda::ParseEventPath(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->raw_path, c.raw_path) << c.text;
    EXPECT_EQ(parsed->path, c.path) << c.text;
    EXPECT_EQ(parsed->raw_query, c.raw_query) << c.text;
  }
}

// The message quotes the escape only as far as the text reaches: "/x%4" reports %4. Control
// characters are refused in the query as well as in the path.
TEST(EventPath, RefusesBadEscapesAndControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"/x%zz", "invalid URL escape \"%zz\""},
      {"/x%4", "invalid URL escape \"%4\""},
      {"/x%", "invalid URL escape \"%\""},
      {"/x\n", "invalid control character in URL"},
      {"/x?a=\x7f", "invalid control character in URL"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = lambda::ParseEventPath(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message, message);
  }
}

// Keys are sorted, but the values of one key keep their order, so a=1&a=0 stays as it is. A pair
// with a bad escape is dropped without failing the rest, an empty segment vanishes, and a bare
// flag comes back as flag= with an empty value.
TEST(Query, DecodesFormPairsAndReencodesWithSortedKeys) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"b=2&a=1&a=0", "a=1&a=0&b=2"},
      {"q=a+b%20c", "q=a+b+c"},
      {"flag&&=v&k=", "=v&flag=&k="},
      {"bad=%zz&good=1", "good=1"},
      {"x=%C3%A9%2F%26~-_.", "x=%C3%A9%2F%26~-_."},
      {"Z=1&a=1&_=1", "Z=1&_=1&a=1"},  // byte order of the keys
  };
  for (const auto& [raw, encoded] : cases) {
    EXPECT_EQ(lambda::EncodeQuery(lambda::ParseQuery(raw)), encoded) << raw;
  }
}

}  // namespace
