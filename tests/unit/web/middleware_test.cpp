// Access log and failure recovery as global middleware of an engine.
#include "platform/web/middleware.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>

#include "platform/web/engine.hpp"
#include "tests/unit/web/request.hpp"

namespace {

using webtest::MakeRequest;

// Each test gets a fresh engine whose logger is registered ahead of recovery. A throwing handler
// is therefore already turned into a 500 when the logger writes its line, as the /boom case
// expects.
class LoggedEngineTest : public ::testing::Test {
 protected:
  LoggedEngineTest() {
    engine.Use(web::Logger());
    engine.Use(web::Recovery());
    engine.GET("/user", {[](web::Context& c) {
                 c.Error("token is expired");
                 c.AbortWithStatus(401);
               }});
    engine.GET("/ok", {[](web::Context& c) { c.JSON(200, "{}"); }});
    engine.GET("/boom",
               {[](web::Context&) { throw std::runtime_error("integer divide by zero"); }});
    // The first handler answers and then throws. The second would write another body, so an
    // unchanged body shows that the chain stopped.
    engine.GET("/late", {[](web::Context& c) {
                           c.JSON(200, "{\"a\":1}");
                           throw std::logic_error("late");
                         },
                         [](web::Context& c) { c.JSON(200, "never"); }});
  }

  // Collects what one request prints: access lines arrive in `out`, recovery reports in `err`.
  // Both captures must be ended before the next call, because GoogleTest allows one active capture
  // per stream.
  web::Response Serve(const char* target, std::string* out, std::string* err,
                      std::initializer_list<std::pair<std::string, std::string>> headers = {}) {
    auto request = MakeRequest("GET", target, headers);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    web::Response r = engine.Serve(request);
    *out = testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    return r;
  }

  web::Engine engine;
};

TEST_F(LoggedEngineTest, WritesOneLinePerRequestThatReachedTheMiddleware) {
  struct Case {
    const char* target;
    const char* line;  // regular expression of the whole output, "" for no output
  };
  const std::string stamp = R"(\[QUIZ\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} \|)";
  const std::string latency = R"( \| [ 0-9.a-zµ]{13,14} \| )";  // "µ" takes two bytes
  // The path is logged decoded and then quoted, the query as it was sent: %22 and %0A show up as
  // \" and \n inside the quotes, while q=a%20b keeps its escape.
  const Case cases[] = {
      {"/ok", R"( 200)"
              "LAT"
              R"(      127\.0\.0\.1 \| GET      "/ok"\n)"},
      {"/user?page=2&q=a%20b",
       R"( 401)"
       "LAT"
       R"(      127\.0\.0\.1 \| GET      "/user\?page=2&q=a%20b"\nError #01: token is expired\n)"},
      {"/nothing", R"( 404)"
                   "LAT"
                   R"(      127\.0\.0\.1 \| GET      "/nothing"\n)"},
      {"/boom", R"( 500)"
                "LAT"
                R"(      127\.0\.0\.1 \| GET      "/boom"\n)"},
      {"/a%22b%0A", R"( 404)"
                    "LAT"
                    R"(      127\.0\.0\.1 \| GET      "/a\\"b\\n"\n)"},
      {"/ok/", ""},  // redirects are answered before the middleware
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target);
    std::string out, err;
    Serve(tc.target, &out, &err);
    if (!*tc.line) {
      EXPECT_EQ(out, "");
      continue;
    }
    std::string pattern = tc.line;
    // Every non-empty line needs the LAT placeholder, since replace throws when find returns npos.
    pattern.replace(pattern.find("LAT"), 3, latency);
    // regex_match has to consume the whole output, so a second access line or stray text fails the
    // case too.
    EXPECT_TRUE(std::regex_match(out, std::regex(stamp + pattern))) << out;
  }
}

TEST_F(LoggedEngineTest, LogsTheForwardedClient) {
  std::string out, err;
  Serve("/ok", &out, &err, {{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}});
  EXPECT_NE(out.find("|     203.0.113.7 | GET"), std::string::npos) << out;
}

TEST_F(LoggedEngineTest, RecoveryAnswers500AndServingGoesOn) {
  std::string out, err;
  web::Response r = Serve("/boom", &out, &err);
  EXPECT_EQ(r.CommittedStatus(), 500);
  EXPECT_EQ(r.Body(), "");
  EXPECT_FALSE(r.CommittedHeaders().Has("Content-Type"));
  // The report needs at least one more non-empty line after the exception text; its content is
  // left open.
  EXPECT_TRUE(std::regex_search(
      err,
      std::regex(
          R"(^\[Recovery\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} panic recovered:\ninteger divide by zero\n.+\n)")))
      << err;

  r = Serve("/ok", &out, &err);
  EXPECT_EQ(r.CommittedStatus(), 200);
  EXPECT_EQ(err, "");

  // Already written: the answer stays as it was and the chain stops.
  r = Serve("/late", &out, &err);
  EXPECT_EQ(r.CommittedStatus(), 200);
  EXPECT_EQ(r.Body(), "{\"a\":1}");
  // The failure is still reported although the client has its 200.
  EXPECT_NE(err.find("panic recovered:\nlate\n"), std::string::npos);
}

}  // namespace
