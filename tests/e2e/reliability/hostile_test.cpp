// Clients that send too much, nest too deep or break UTF-8: each gets a clean
// answer, nothing bad is stored and the service keeps serving.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/reliability/load_env.hpp"
#include "tests/e2e/reliability/records.hpp"
#include "tests/support/http.hpp"

namespace reliability {
namespace {

using support::Conn;
using support::RequestText;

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
  // The POST cases carry the seeded caller's real token, so the expected 413 does not hang on a
  // missing login.
  const std::string auth = "Authorization: " + Bearer() + "\r\n";
  const std::string post = "POST /program HTTP/1.1\r\nHost: 127.0.0.1:3030\r\n" + auth;
  // The expected statuses put all of these sizes past a limit: 70 * 1024 is 71,680 bytes of
  // filler, 700 header lines of 110 bytes make 77,000, and 300 chunks of hex 8000 (32,768) bytes
  // make a body of 9,830,400 with no closing zero chunk.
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
    // A failed send is no test failure here: the service may answer and close before it has taken
    // everything, and the answer is what counts.
    conn.Send(c.sent);
    support::Response res = conn.Read();
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(res.Header("Connection"), "close");
  }
  EXPECT_EQ(ProgramsStored(), before);
  ExpectStillServing();
}

// Sends `prefix`, then `unit` up to `repeat` times (or until `stop`), then
// `suffix`, in pieces, from its own thread: the server may answer and close
// long before a hostile request ends.
class Sender {
 public:
  // The thread starts inside the initializer list and keeps a reference to the connection, so the
  // connection must outlive this object. The strings are moved into the closure and belong to it.
  Sender(Conn& conn, std::string prefix, std::string unit, size_t repeat, std::string suffix)
      : thread_([this, &conn, prefix = std::move(prefix), unit = std::move(unit), repeat, suffix = std::move(suffix)] {
          if (!conn.Send(prefix)) return;
          std::string piece;
          for (size_t i = 0; i < repeat && !stop_; ++i) {
            piece += unit;
            // Units are gathered into pieces of at least 64 KiB, and the last unit flushes
            // whatever is left. A one-byte unit repeated 1,048,576 times goes out as 16 pieces of
            // 65,536 bytes; the 17-byte chunk repeated 10,000 times goes out as two pieces of
            // 3,856 units and one of 2,288.
            if (piece.size() < 64 * 1024 && i + 1 < repeat) continue;
            if (!conn.Send(piece)) return;
            piece.clear();
          }
          if (!stop_) conn.Send(suffix);
        }) {}
  // The join is needed because destroying a joinable std::thread ends the program. The flag is
  // looked at between units and before the suffix, so a Send already under way has to return
  // before the join does.
  ~Sender() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared before the thread because members are initialised in that order and the thread reads
  // the flag at once.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The access-log line whose quoted path is `path`, empty when there is none
// within 10 s (a line reaches standard output just after its answer).
std::string LoggedLine(const std::string& path) {
  LoadService().WaitForOutput("\"" + path + "\"\n", std::chrono::seconds(10));
  const std::string out = LoadService().Stdout();
  // The closing quote and the newline tie the match to the end of a line, so a path that merely
  // begins with this one does not match.
  const size_t at = out.find("\"" + path + "\"\n");
  if (at == std::string::npos) return "";
  const size_t start = out.rfind('\n', at);
  // When no newline precedes the match, start is npos and start + 1 wraps to 0, so the length
  // still counts from the beginning of the output. The 2 covers both quotes and leaves the newline
  // out.
  return out.substr(start == std::string::npos ? 0 : start + 1, at + path.size() + 2 - (start + 1));
}

TEST(Hostile, EveryByteCountsAgainstALimitAndMemoryStaysFlat) {
  const auto post = [](const std::string& path) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:3030\r\nContent-Type: application/json\r\n";
  };
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
  constexpr size_t kMiB = 1024 * 1024;
  constexpr size_t kEndless = 64 * kMiB;  // the server must answer long before
  struct Case {
    const char* name;
    std::string path;  // also what the refused request's log line shows
    std::string prefix;
    std::string unit;
    size_t repeat;
    std::string suffix;
    int status;
    std::string method = "";  // as logged; empty: the prefix's first word
  } const cases[] = {
      {"1 MiB chunk extension", "/hostile/extension", post("/hostile/extension") + chunked + "1;x=", "a", kMiB,
       "\r\nx\r\n0\r\n\r\n", 431},
      {"1 MiB trailer", "/hostile/trailer", post("/hostile/trailer") + chunked + "1\r\nx\r\n0\r\nX-Trailer: ", "b", kMiB,
       "\r\n\r\n", 431},
      // Fits the read buffer, but no field may be that long.
      {"65,600-byte trailer field", "/hostile/field", post("/hostile/field") + chunked + "1\r\nx\r\n0\r\nX-Trailer: ",
       "f", 65'600, "\r\n\r\n", 431},
      {"70 KiB head", "/hostile/head", "GET /hostile/head HTTP/1.1\r\nHost: x\r\nX-Filler: ", "c", 70 * 1024,
       "\r\n\r\n", 431},
      {"9 MiB body", "/hostile/body", post("/hostile/body") + "Content-Length: " + std::to_string(9 * kMiB) + "\r\n\r\n",
       "{", 9 * kMiB, "", 413},
      {"10,000 tiny chunks with small extensions", "/hostile/chunks", post("/hostile/chunks") + chunked,
       "1;n=12345678\r\nx\r\n", 10'000, "0\r\n\r\n", 431},
      {"control bytes in the method", "/hostile/method", "GE\x1b[2JT /hostile/method HTTP/1.1\r\n\r\n", "", 0, "",
       400, "GE\\x1b[2JT"},
      {"never-ending head", "/hostile/endless", "GET /hostile/endless HTTP/1.1\r\nHost: x\r\nX-Endless: ", "d",
       kEndless, "", 431},
  };
  const support::Service& service = LoadService();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(service.ResetPeakRss());
    const long before = service.RssKiB();
    {
      Conn conn(std::chrono::seconds(20));
      // Declared after conn, so it is destroyed first and its thread is joined while the
      // connection still exists. Sending goes on in the background while the next lines use
      // another client and then read the answer.
      Sender sender(conn, c.prefix, c.unit, c.repeat, c.suffix);
      ExpectStillServing();
      support::Response res = conn.Read();
      EXPECT_EQ(res.status, c.status) << res.body;
      EXPECT_EQ(res.Header("Connection"), "close");
    }
    const long peak = service.PeakRssKiB();
    std::cout << "[ memory ] " << c.name << ": resident " << before << " KiB before, peak " << peak << " KiB\n";
    // The bound is 4 MiB in KiB; holding the whole 9 MiB body or the 64 MiB endless head in memory
    // would exceed it.
    EXPECT_LT(peak - before, 4 * 1024);
    // Refused before routing, yet logged with what was read of the request line.
    const std::string line = LoggedLine(c.path);
    EXPECT_NE(line.find(" " + std::to_string(c.status) + " |"), std::string::npos) << line;
    EXPECT_NE(line.find("127.0.0.1 |"), std::string::npos) << line;
    // Taken from the prefix up to its first space, such as POST. The case with control bytes names
    // the logged form itself, because the log is expected to show the escape byte as four
    // printable characters.
    const std::string method = c.method.empty() ? c.prefix.substr(0, c.prefix.find(' ')) : c.method;
    EXPECT_NE(line.find(" " + method + " "), std::string::npos) << line;
  }
  ExpectStillServing();
}

TEST(Hostile, ClientsThatNeverReadALargeFileCostNoCopies) {
  const std::string target = "/swagger/swagger-ui-bundle.js.map";
  // One full answer first: the embedded file's pages are then resident like the
  // rest of the binary, and what follows measures only what each answer costs.
  const support::Response full = support::Request("GET", target);
  ASSERT_EQ(full.status, 200);
  // The size gives the later bound its meaning: 40 private copies of over 1,000,000 bytes would
  // need more than 40 MB, against the 8 MiB allowed.
  ASSERT_GT(full.body.size(), 1'000'000u);
  const support::Service& service = LoadService();
  const long before = service.RssKiB();
  {
    std::vector<std::unique_ptr<Conn>> stalled;
    for (int i = 0; i < 40; ++i) {
      stalled.push_back(std::make_unique<Conn>());
      ASSERT_TRUE(stalled.back()->Send(RequestText("GET", target)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ExpectStillServing();
    const long during = service.RssKiB();
    std::cout << "[ memory ] 40 stalled readers of " << full.body.size() << " bytes: resident " << before
              << " KiB before, " << during << " KiB while they stall\n";
    EXPECT_LT(during - before, 8 * 1024);
  }
  ExpectStillServing();
}

TEST(Hostile, DeepNestingAndBrokenTextAreAnsweredCleanly) {
  // Opens an object and stops where the value of tag begins, so each case that uses it supplies
  // the value and, where it has one, the closing brace.
  const std::string head = R"({"course":"hostile","publish_at":"2023-11-10","tag":)";
  // U+FFFD, the replacement character, in UTF-8. One is expected for each invalid byte, not for
  // each broken sequence: the overlong C0 AF gives two, and so does the cut E2 82.
  const std::string fffd = "\xEF\xBF\xBD";
  // The literal holding the bytes FF FE is split before the b, since a hex escape takes in every
  // hex digit that follows and b is one.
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
      // The row is read past the service, so the stored text and the answered text are each
      // checked against the repaired form.
      EXPECT_EQ(support::TestDb::Scalar(kLoadDb, "SELECT course FROM program WHERE id='" + id + "'"), c.course);
    } else {
      const std::string error(res.Json().at("error").as_string());
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
  }
  // Four cases expect 200, so the count must rise by exactly 4; a larger rise would mean that a
  // refused body left a row.
  EXPECT_EQ(std::stol(ProgramsStored()), before + created);
  ExpectStillServing();
}

}  // namespace
}  // namespace reliability
