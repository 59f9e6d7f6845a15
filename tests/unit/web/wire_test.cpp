// The wire form of committed answers.
#include "platform/web/wire.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/web/context.hpp"

namespace {

// Runs one handler and then commits the head, so a handler that only sets a status still yields a
// finished response. The labelled text case has already committed inside its handler; the second
// commit here must leave that head as it was.
web::Response Make(const std::function<void(web::Response&)>& fill) {
  web::Response r;
  fill(r);
  r.WriteHeaderNow();
  return r;
}

TEST(WireTest, SerializesTheCommittedHead) {
  struct Case {
    const char* name;
    std::function<void(web::Response&)> fill;
    web::WireOptions options;
    // Held as a string with its own length, so the binary case compares its leading NUL byte
    // instead of stopping at it.
    std::string wire;
  };
  // The date is pinned to "D" so that whole messages can be compared byte for byte. Order matters
  // too: the handler's headers come first, then a detected Content-Type, Date, Content-Length and
  // Connection. A status with no known phrase, such as 599, gets "status code 599" as its reason.
  const Case cases[] = {
      {"json",
       [](web::Response& r) {
         r.Header().Set("Content-Type", "application/json; charset=utf-8");
         r.Write("{}");
       },
       {.date = "D"},
       "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nDate: "
       "D\r\nContent-Length: 2\r\n\r\n{}"},
      {"text body without a type is labelled",
       [](web::Response& r) {
         r.SetStatus(400);
         r.WriteHeaderNow();
         // The committed head ignores this type, so the wire carries text/plain, chosen from the
         // body, even though the body is JSON.
         r.Header().Set("Content-Type", "application/json; charset=utf-8");  // too late
         r.Write(R"({"error":"bad request"})");
       },
       {.date = "D"},
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nDate: "
       "D\r\nContent-Length: 23\r\n\r\n"
       R"({"error":"bad request"})"},
      {"binary body without a type",
       [](web::Response& r) { r.Write(std::string("\x00\x01", 2)); },
       {.date = "D"},
       std::string("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nDate: "
                   "D\r\nContent-Length: 2\r\n\r\n") +
           std::string("\x00\x01", 2)},
      {"empty 500",
       [](web::Response& r) { r.SetStatus(500); },
       {.date = "D"},
       "HTTP/1.1 500 Internal Server Error\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
      {"204 with repeated headers",
       [](web::Response& r) {
         // A 204 goes out with no Content-Length at all, unlike the empty 500, which states 0.
         // Repeated Vary values stay on separate lines in the order they were added.
         r.SetStatus(204);
         r.Header().Add("Vary", "Origin");
         r.Header().Add("Vary", "Access-Control-Request-Method");
       },
       {.date = "D"},
       "HTTP/1.1 204 No Content\r\nVary: Origin\r\nVary: Access-Control-Request-Method\r\nDate: "
       "D\r\n\r\n"},
      {"HEAD keeps the length, drops the body",
       [](web::Response& r) {
         r.Header().Set("Content-Type", "text/plain");
         // These 18 bytes are counted in Content-Length although a HEAD answer ends at the blank
         // line.
         r.Write("404 page not found");
       },
       {.head = true, .date = "D"},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 18\r\n\r\n"},
      {"closing and framing headers",
       [](web::Response& r) {
         // The handler's length is discarded in favour of the real body size, 2.
         r.Header().Set("Content-Length", "999");
         // CR and LF each become one space, so the value stays on a single line and cannot start a
         // second header.
         r.Header().Set("X-Split", "a\r\nSet-Cookie: x");
         r.Write("ok");
       },
       {.close = true, .date = "D"},
       "HTTP/1.1 200 OK\r\nX-Split: a  Set-Cookie: x\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nDate: D\r\n"
       "Content-Length: 2\r\nConnection: close\r\n\r\nok"},
      {"HTTP/1.0 keep-alive",
       [](web::Response& r) { r.SetStatus(599); },
       {.version = 10, .keep_alive_10 = true, .date = "D"},
       "HTTP/1.0 599 status code 599\r\nDate: D\r\nContent-Length: 0\r\nConnection: "
       "keep-alive\r\n\r\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(web::SerializeResponse(Make(tc.fill), tc.options), tc.wire);
  }
}

TEST(WireTest, ProtocolRefusalsAndCloseRequests) {
  // The body repeats the code and reason, 35 bytes here. Of these two refusals, only the 503 adds
  // Retry-After.
  EXPECT_EQ(
      web::ErrorResponse(431),
      "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 35\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large");
  EXPECT_EQ(web::ErrorResponse(503),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 23\r\nRetry-After: 1\r\nConnection: close\r\n\r\n503 Service "
            "Unavailable");
  // Close is matched as one item of a comma-separated list, whatever its letter case.
  EXPECT_TRUE(web::WantsClose(
      Make([](web::Response& r) { r.Header().Set("Connection", "keep-alive, Close"); })));
  EXPECT_FALSE(web::WantsClose(Make([](web::Response&) {})));
  // An HTTP date has a fixed width, as in "Sun, 06 Nov 1994 08:49:37 GMT".
  EXPECT_EQ(web::HttpDate().size(), 29u);
}

TEST(WireTest, BodiesAreSentFromWhereTheResponseHoldsThem) {
  static const std::string embedded(100'000, 'e');
  // Long enough to live on the heap, so moving the string hands over its buffer and the address
  // taken below stays valid. A short string kept inside the object would change address when
  // moved.
  std::string built(100'000, 'j');
  const char* built_bytes = built.data();
  struct Case {
    const char* name;
    std::function<void(web::Context&)> answer;
    const char* bytes;  // where the body on the wire must come from
    size_t size;
  };
  const Case cases[] = {
      {"embedded bytes", [](web::Context& c) { c.StaticData(200, "text/plain", embedded); },
       embedded.data(), embedded.size()},
      {"a built JSON text", [&](web::Context& c) { c.JSON(200, std::move(built)); }, built_bytes,
       100'000},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    web::Request req;
    web::Response res;
    web::Context c(req, res);
    tc.answer(c);
    const std::string_view body = web::WireBody(res, {});
    // Compares addresses, so an equal copy of the body fails. The casts also make a failure print
    // pointers rather than 100,000 characters.
    EXPECT_EQ(static_cast<const void*>(body.data()), static_cast<const void*>(tc.bytes));
    EXPECT_EQ(body.size(), tc.size);
    EXPECT_TRUE(web::WireBody(res, {.head = true}).empty());
    EXPECT_TRUE(web::SerializeHead(res, {}).ends_with("Content-Length: 100000\r\n\r\n"));
  }
}

}  // namespace
