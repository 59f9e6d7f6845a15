// Clients that send too much, nest too deep or break UTF-8: each gets a clean
// answer, nothing bad is stored and the service keeps serving.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/reliability/client.hpp"
#include "tests/e2e/reliability/load_env.hpp"
#include "tests/e2e/reliability/records.hpp"

namespace reliability {
namespace {

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string ProgramsStored() { return support::TestDb::Scalar(kLoadDb, "SELECT COUNT(*) FROM program"); }

void ExpectStillServing() {
  EXPECT_EQ(support::Authed(Seeded().caller.token, "GET", "/program/" + Seeded().program_id).status, 200);
}

TEST(Hostile, OversizedRequestsAreRefusedBeforeTheRestArrives) {
  const std::string auth = "Authorization: " + Bearer() + "\r\n";
  const std::string post = "POST /program HTTP/1.1\r\nHost: 127.0.0.1:3030\r\n" + auth;
  struct Case {
    const char* name;
    std::string sent;  // never a complete request: the answer must not wait for more
    int status;
  } const cases[] = {
      {"one huge header", "GET /program HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(70 * 1024, 'a'), 431},
      {"many headers", "GET /program HTTP/1.1\r\nHost: x\r\n" + Repeat("X-Many: " + std::string(100, 'b') + "\r\n", 700),
       431},
      {"huge target", "GET /program?q=" + std::string(70 * 1024, 'c'), 431},
      {"announced body", post + "Content-Length: 100000000\r\n\r\n" + std::string(1024, '{'), 413},
      {"announced body, expecting 100-continue",
       post + "Content-Length: 100000000\r\nExpect: 100-continue\r\n\r\n", 413},
      {"chunked body", post + "Transfer-Encoding: chunked\r\n\r\n" + Repeat("8000\r\n" + std::string(0x8000, 'd') + "\r\n", 300),
       413},
  };
  const std::string before = ProgramsStored();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn(std::chrono::seconds(20));
    conn.Send(c.sent);
    support::Response res = conn.Read();
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(res.Header("Connection"), "close");
  }
  EXPECT_EQ(ProgramsStored(), before);
  ExpectStillServing();
}

TEST(Hostile, DeepNestingAndBrokenTextAreAnsweredCleanly) {
  const std::string head = R"({"course":"hostile","publish_at":"2023-11-10","tag":)";
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;   // for 400: the start of the error text
    std::string course;  // for 200: the course as stored and answered
  } const cases[] = {
      {"100,000 open brackets in tag", head + std::string(100000, '['), 400, "invalid character '[' exceeded max depth", ""},
      {"100,000 balanced brackets in tag", head + std::string(100000, '[') + std::string(100000, ']') + "}", 400,
       "invalid character '[' exceeded max depth", ""},
      {"100,000 nested objects in tag", head + Repeat(R"({"a":)", 100000), 400, "invalid character '{' exceeded max depth",
       ""},
      {"deep nesting in an ignored member", R"({"other":)" + std::string(100000, '[') + "}", 400,
       "invalid character '[' exceeded max depth", ""},
      {"invalid bytes in a text", "{\"course\":\"a\xFF\xFE" "b\",\"publish_at\":\"2023-11-10\"}", 200, "",
       "a" + fffd + fffd + "b"},
      {"overlong form in a text", "{\"course\":\"a\xC0\xAF\",\"publish_at\":\"2023-11-10\"}", 200, "",
       "a" + fffd + fffd},
      {"cut sequence in a text", "{\"course\":\"a\xE2\x82\",\"publish_at\":\"2023-11-10\"}", 200, "", "a" + fffd + fffd},
      {"lone surrogate escape", R"({"course":"a\ud800b","publish_at":"2023-11-10"})", 200, "", "a" + fffd + "b"},
      {"invalid bytes inside the tag", head + "[\"x\xFFy\"]}", 400, "Error 1366 (22007): Incorrect string value", ""},
      {"four-byte character (the connection speaks three-byte utf8)",
       "{\"course\":\"a\xF0\x9F\x98\x80\",\"publish_at\":\"2023-11-10\"}", 400,
       "Error 1366 (22007): Incorrect string value", ""},
      {"raw control character in a text", "{\"course\":\"a\x01\"}", 400, "invalid character", ""},
      {"cut off inside a text", R"({"course":"abc)", 400, "unexpected EOF", ""},
  };
  const long before = std::stol(ProgramsStored());
  long created = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::Response res = support::Authed(Seeded().caller.token, "POST", "/program", c.body);
    ASSERT_EQ(res.status, c.status) << res.body.substr(0, 300);
    if (c.status == 200) {
      ++created;
      auto doc = res.Json();
      EXPECT_EQ(std::string(doc.at("course").as_string()), c.course);
      const std::string id(doc.at("id").as_string());
      EXPECT_EQ(support::TestDb::Scalar(kLoadDb, "SELECT course FROM program WHERE id='" + id + "'"), c.course);
    } else {
      const std::string error(res.Json().at("error").as_string());
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
  }
  EXPECT_EQ(std::stol(ProgramsStored()), before + created);
  ExpectStillServing();
}

}  // namespace
}  // namespace reliability
