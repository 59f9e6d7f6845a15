// Pure pieces of the documentation handler: file-name matching and HTTP dates.
#include <gtest/gtest.h>

#include "platform/swagger/handler.hpp"
#include "platform/text/http_date.hpp"

namespace {

// Checks two helpers directly, without an engine: the search for a served file name inside a
// request target, and the conversion between HTTP dates and Unix seconds. Tables list accepted
// inputs with their results, then inputs for which the returned optional must be empty.
TEST(MatchFile, LastStartingNameWinsAndMapsMatchTheirFile) {
  struct Case {
    std::string_view target, name;
    size_t position;
  };
  // The position is a byte offset into the whole target. "/swagger/" has nine characters, so most
  // names start at 9, but the oauth2 name includes its slash and starts at 8. In the
  // index.html?url=doc.json row, index.html ends at 19 and "?url=" takes five more, giving 24.
  const Case cases[] = {
      {"/swagger/index.html", "index.html", 9},
      {"/swagger/doc.json", "doc.json", 9},
      {"/swagger/swagger-ui.css.map", "swagger-ui.css", 9},
      {"/swagger/swagger-ui-bundle.js.map", "swagger-ui-bundle.js", 9},
      {"/swagger/swagger-ui-standalone-preset.js", "swagger-ui-standalone-preset.js", 9},
      {"/swagger/oauth2-redirect.html", "/oauth2-redirect.html", 8},
      {"/swagger/favicon-32x32.png", "favicon-32x32.png", 9},
      // The query is searched too; the later match wins.
      {"/swagger/index.html?url=doc.json", "doc.json", 24},
      {"/swagger/doc.json?index.html", "index.html", 18},
      {"/swagger/a/b/index.html", "index.html", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto match = swagger::MatchFile(c.target);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->name, c.name);
    EXPECT_EQ(match->position, c.position);
  }
  // Names must be complete and match in letter case.
  for (std::string_view target : {"/swagger/", "/swagger/index.css", "/swagger/oauth2-redirect.htm",
                                  "/swagger/swagger-ui", "/swagger/Index.html", ""}) {
    EXPECT_FALSE(swagger::MatchFile(target).has_value()) << target;
  }
}

TEST(HttpDate, FormatsAndParsesTheThreeForms) {
  constexpr int64_t kInstant = 784111777;  // 1994-11-06 08:49:37 UTC
  EXPECT_EQ(text::FormatHTTPDate(kInstant), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The second form has a two-digit year, and the third pads the day with a space.
  for (std::string_view text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                                "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(text::ParseHTTPDate(text), kInstant) << text;
  }
  for (std::string_view text :
       {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 GMT extra",
        "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT", "1994-11-06"}) {
    EXPECT_FALSE(text::ParseHTTPDate(text).has_value()) << text;
  }
}

}  // namespace
