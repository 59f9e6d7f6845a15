// Text forms: durations, quoted paths, access-log lines, URL and header helpers.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "platform/web/access_log.hpp"
#include "platform/web/http.hpp"
#include "platform/text/percent.hpp"
#include "platform/text/quote.hpp"
#include "platform/web/paths.hpp"

namespace {

// Below a second a single unit carries the fraction; from a second on, hours, minutes and seconds
// are split. 123456789012 ns is 123.456789012 s, hence 2m3.456789012s. Trailing zeros of a
// fraction go, but zero units after a larger one stay, as in 1h0m0s.
TEST(TextTest, Durations) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0s"},
      {512, "512ns"},
      {1000, "1µs"},
      {12345, "12.345µs"},
      {1000000, "1ms"},
      {1234567, "1.234567ms"},
      {999999999, "999.999999ms"},
      {1500000000, "1.5s"},
      {123456789012, "2m3.456789012s"},
      {3600000000000, "1h0m0s"},
      {3723500000000, "1h2m3.5s"},
      {-1500, "-1.5µs"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(web::FormatDuration(ns), text) << ns;
}

TEST(TextTest, QuotedLiterals) {
  const std::pair<const char*, const char*> cases[] = {
      {"/program?q=x", R"("/program?q=x")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\x01\x7f", R"("\n\t\r\x01\x7f")"},
      {"/프로그램", "\"/프로그램\""},
      {"\xff", R"("\xff")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},            // overlong form
      {"\xc2\x85", R"("\u0085")"},              // C1 control
      {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::QuoteLiteral(in), out) << in;
}

// Trace values: what QuoteLiteral escapes, without quotes, and with quotes and
// backslashes as they are, so ordinary values keep their form.
TEST(TextTest, EscapedTraceValues) {
  // The result cannot be turned back into its input: a real newline and a backslash followed by n
  // both come out as \n. In the fifth case the input's own backslash stands directly before the
  // escaped tab, giving \\t.
  const std::pair<const char*, const char*> cases[] = {
      {"plain text 프로그램", "plain text 프로그램"},
      {R"(a"b\c)", R"(a"b\c)"},
      {"\n[QUIZ] 2099/01/01 - 00:00:00 | 200 |", R"(\n[QUIZ] 2099/01/01 - 00:00:00 | 200 |)"},
      {"\r\x1b[2J\x07\x7f\x01", R"(\r\x1b[2J\a\x7f\x01)"},
      {"\"\n\\\t", R"("\n\\t)"},
      {"\xff\"\xe2\x82", R"(\xff"\xe2\x82)"},
      {"\xc2\x9b", R"(\u009b)"},  // C1 control sequence introducer
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::EscapeNonPrintable(in), out) << in;
}

// Access lines show local time, so the zone is pinned to UTC for each test. TZ belongs to the
// whole process and has to be put back afterwards.
class AccessLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv. `had_` keeps an unset TZ apart
    // from an empty one, which can select a different zone.
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed variable; not every local time conversion rereads TZ
    // by itself.
    tzset();
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // A 200 for GET `path` from 127.0.0.1, ended 2006-01-02 15:04:05 UTC after 1.234567 ms.
  static web::AccessEntry Sample(std::string path) {
    web::AccessEntry e;
    e.end = 1136214245;
    e.latency_ns = 1234567;
    e.status = 200;
    e.client_ip = "127.0.0.1";
    e.method = "GET";
    e.path = std::move(path);
    return e;
  }

  std::string saved_;
  bool had_ = false;
};

TEST_F(AccessLineTest, FixedColumns) {
  web::AccessEntry e = Sample("/program?q=x");
  EXPECT_EQ(web::FormatAccessLine(e, false),
            "[QUIZ] 2006/01/02 - 15:04:05 | 200 |    1.234567ms |       127.0.0.1 | GET      "
            "\"/program?q=x\"\n");
  // Colour must not shift the visible columns. The codes enclose the status and the method
  // together with their neighbouring spaces, and the method's reset falls between the two spaces
  // before the path.
  EXPECT_EQ(
      web::FormatAccessLine(e, true),
      "[QUIZ] 2006/01/02 - 15:04:05 |\033[97;42m 200 \033[0m|    1.234567ms |       127.0.0.1 |"
      "\033[97;44m GET     \033[0m \"/program?q=x\"\n");

  // Padding counts characters, not bytes: 12.345µs is 8 columns but 9 bytes, and gets five spaces
  // to fill 13 columns.
  e.latency_ns = 12345;  // "µ" is one column
  e.status = 404;
  e.method = "OPTIONS";
  e.client_ip = "2001:db8::1";
  e.errors = {"first", "second"};
  EXPECT_EQ(web::FormatAccessLine(e, false),
            "[QUIZ] 2006/01/02 - 15:04:05 | 404 |      12.345µs |     2001:db8::1 | OPTIONS  "
            "\"/program?q=x\"\n"
            "Error #01: first\nError #02: second\n");

  e.latency_ns = 61'500'000'000;  // past a minute: whole seconds
  e.errors.clear();
  e.status = 500;
  e.method = "PROPFIND";
  // The half second is cut, not rounded: 61.5 s prints as 1m1s. PROPFIND is longer than the
  // seven-column method field and is printed whole, with a plain reset where GET has a colour.
  EXPECT_EQ(
      web::FormatAccessLine(e, true),
      "[QUIZ] 2006/01/02 - 15:04:05 |\033[97;41m 500 \033[0m|          1m1s |     2001:db8::1 |"
      "\033[0m PROPFIND \033[0m \"/program?q=x\"\n");
}

TEST_F(AccessLineTest, JsonLineHasItsFixedForm) {
  web::AccessEntry e = Sample("/program?q=<x>");
  // Compared as text, so key order and escaping count as well as values. Without errors the
  // "errors" key is left out altogether.
  EXPECT_EQ(web::FormatAccessJson(e),
            R"({"log":"access","time":"2006/01/02 - 15:04:05","status":200,"latency":"1.234567ms",)"
            R"("client_ip":"127.0.0.1","method":"GET","path":"/program?q=\u003cx\u003e"})"
            "\n");
  e.errors = {"first", "line\nbreak"};
  e.path = "/\xff";  // invalid UTF-8 is U+FFFD, as in all JSON the service writes
  EXPECT_EQ(web::FormatAccessJson(e),
            R"({"log":"access","time":"2006/01/02 - 15:04:05","status":200,"latency":"1.234567ms",)"
            R"("client_ip":"127.0.0.1","method":"GET","path":"/\ufffd","errors":["first","line\nbreak"]})"
            "\n");
}

// The JSON line of an entry carries the fields of its text line with the same values.
TEST_F(AccessLineTest, JsonLineCarriesTheValuesOfTheTextLine) {
  struct Case {
    int64_t latency_ns;
    int status;
    const char* client_ip;
    const char* method;
    const char* path;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {1234567, 200, "127.0.0.1", "GET", "/program?q=x", {}},
      {12345, 404, "2001:db8::1", "OPTIONS", "/a\"b\\c", {"first", "second"}},
      {61'500'000'000, 500, "10.0.0.7", "PROPFIND", "/\n[QUIZ] 2099/01/01 - 00:00:00 | 200 |", {}},
      {512, 431, "127.0.0.1", "G\\x01T", "/\x1b[2J\r\t\x7f/프로그램\xc2\x9b", {"boom"}},
  };
  // Groups 1 to 7 are time, status, latency, client, method, quoted path and error lines. The path
  // group takes a backslash and the character after it as one unit, so an escaped quote does not
  // end the path early.
  const std::regex text_line(
      R"(\[QUIZ\] (\S+ - \S+) \| (\d+) \| *(\S+) \| *(\S+) \| (\S+) +("(?:[^"\\]|\\.)*")\n((?:.*\n)*))");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    web::AccessEntry e;
    e.end = 1136214245;
    e.latency_ns = c.latency_ns;
    e.status = c.status;
    e.client_ip = c.client_ip;
    e.method = c.method;
    e.path = c.path;
    e.errors = c.errors;
    // Must stay a named string: the match results below point into it.
    const std::string text = web::FormatAccessLine(e, false);
    const std::string json_line = web::FormatAccessJson(e);
    // The first newline must also be the last character, so a newline in a path or an error has to
    // be escaped for the entry to stay on one line.
    ASSERT_EQ(json_line.find('\n'), json_line.size() - 1) << json_line;
    EXPECT_EQ(json_line.find('\x1b'), std::string::npos) << json_line;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, text_line)) << text;
    const boost::json::object o = boost::json::parse(json_line).as_object();
    EXPECT_EQ(o.at("log").as_string(), "access");
    EXPECT_EQ(o.at("time").as_string(), m[1].str());
    EXPECT_EQ(std::to_string(o.at("status").as_int64()), m[2].str());
    EXPECT_EQ(o.at("latency").as_string(), m[3].str());
    EXPECT_EQ(o.at("client_ip").as_string(), m[4].str());
    // The method with \x01 holds those four characters, not a control byte, and both forms must
    // give it back unchanged.
    EXPECT_EQ(o.at("method").as_string(), m[5].str());
    // Parsing undoes the JSON escapes, so the path is quoted again before it is compared with the
    // text form.
    EXPECT_EQ(text::QuoteLiteral(std::string(o.at("path").as_string())), m[6].str());
    std::string error_lines;
    if (const auto* errors = o.if_contains("errors")) {
      int n = 0;
      for (const auto& error : errors->as_array()) {
        // The fixed zero matches the two-digit numbering only up to nine errors; the cases have
        // two at most.
        error_lines += "Error #0" + std::to_string(++n) + ": " + std::string(error.as_string()) + "\n";
      }
    }
    EXPECT_EQ(error_lines, m[7].str());
  }
}

TEST(PathsTest, CleanAndJoinPaths) {
  // A ".." above the root is dropped, but in a relative path it is kept: in a/../../b the first
  // one cancels a and the second remains, giving ../b.
  const std::pair<const char*, const char*> clean[] = {
      {"", "."},     {"/", "/"}, {"/a//b/./c/..", "/a/b"}, {"/../a", "/a"}, {"a/../../b", "../b"},
      {"/a/", "/a"},
  };
  for (const auto& [in, out] : clean) EXPECT_EQ(web::CleanPath(in), out) << in;

  struct Join {
    const char* absolute;
    const char* relative;
    const char* joined;
  };
  // Joining cleans the result but keeps a trailing slash of the relative part, which CleanPath
  // alone would remove. An empty relative part leaves the absolute path as it is.
  const Join joins[] = {
      {"/", "/user", "/user"},
      {"/user", "", "/user"},
      {"/user", "/:id", "/user/:id"},
      {"/user", "/", "/user/"},
      {"/", "swagger/*any", "/swagger/*any"},
      {"/", "", "/"},
      {"/a", "b/../c", "/a/c"},
  };
  for (const auto& j : joins)
    EXPECT_EQ(web::JoinPaths(j.absolute, j.relative), j.joined) << j.relative;
}

TEST(UrlTest, EscapesPaths) {
  // The question mark must be escaped, or the rest of the path would be read as a query. The ü
  // becomes its two UTF-8 bytes, C3 and BC.
  EXPECT_EQ(text::EscapeRedirectPath("/a b?c/ü!"), "/a%20b%3Fc/%C3%BC%21");
  EXPECT_EQ(text::EscapeRedirectPath("/a-b_c.d~e$&+,:;=@"), "/a-b_c.d~e$&+,:;=@");
}

TEST(UrlTest, RequestTargets) {
  struct Case {
    const char* target;
    bool valid;
    const char* path;
    const char* raw_query;
  };
  // The path is decoded while the query stays raw, and a plus sign in a path is not a space. An
  // absolute URL loses its scheme and host, with "/" standing in for a missing path. Rejected
  // targets still fill in `path`, undecoded.
  const Case cases[] = {
      {"/program?q=a%20b&page=2", true, "/program", "q=a%20b&page=2"},
      {"/a%20b/%ED%95%9C", true, "/a b/한", ""},
      {"/a+b", true, "/a+b", ""},
      {"/p?", true, "/p", ""},
      {"http://api.test/p?x=1", true, "/p", "x=1"},
      {"http://api.test", true, "/", ""},
      {"*", true, "*", ""},
      {"/a%zz", false, "/a%zz", ""},
      {"/a%2", false, "/a%2", ""},
      {"noslash", false, "noslash", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target);
    web::Request r;
    EXPECT_EQ(r.SetTarget(tc.target), tc.valid);
    EXPECT_EQ(r.target, tc.target);
    EXPECT_EQ(r.path, tc.path);
    EXPECT_EQ(r.raw_query, tc.raw_query);
  }
}

TEST(HeadersTest, CanonicalNamesAndCaseInsensitiveLookups) {
  // A name containing a space is returned untouched, not capitalised.
  const std::pair<const char*, const char*> keys[] = {
      {"content-type", "Content-Type"},
      {"x-forwarded-for", "X-Forwarded-For"},
      {"ETAG", "Etag"},
      {"bad header", "bad header"},
  };
  for (const auto& [in, out] : keys) EXPECT_EQ(web::CanonicalHeaderKey(in), out);

  web::Headers h;
  h.Add("vary", "Origin");
  h.Add("Vary", "Access-Control-Request-Method");
  h.Add("X-Other", "1");
  EXPECT_EQ(h.Values("VARY").size(), 2u);
  // Set replaces both values added above under different spellings, leaving one.
  h.Set("VARY", "Origin");
  EXPECT_EQ(h.Values("vary"), std::vector<std::string_view>{"Origin"});
  h.Del("x-other");
  EXPECT_FALSE(h.Has("X-Other"));
}

}  // namespace
