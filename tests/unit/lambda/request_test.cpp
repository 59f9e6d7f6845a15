// Proxy event -> engine request.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "platform/lambda/adapter.hpp"

namespace {

namespace json = boost::json;

// A REST API proxy event as API Gateway sends it; `extra` members replace the defaults.
std::string Event(json::object extra = {}) {
  json::object event = {
      {"resource", "/{proxy+}"},
      {"path", "/program"},
      {"httpMethod", "GET"},
      {"headers", {{"Host", "abc.execute-api.eu-west-1.amazonaws.com"}}},
      {"multiValueHeaders", nullptr},
      {"queryStringParameters", nullptr},
      {"multiValueQueryStringParameters", nullptr},
      {"pathParameters", {{"proxy", "program"}}},
      {"requestContext",
       {{"requestId", "req-1"}, {"stage", "prod"}, {"identity", {{"sourceIp", "203.0.113.9"}}}}},
      {"body", nullptr},
      {"isBase64Encoded", false},
  };
  // Replacement is per top-level member, not a deep merge: a test that passes its own
  // requestContext loses the default requestId and stage along with the sourceIp.
  for (auto& [key, value] : extra) event[key] = value;
  return json::serialize(event);
}

// A failed conversion is recorded without ending the test, and the caller then goes on with an
// empty request, so its own expectations may fail as well. The trace id is a separate argument
// because it does not travel inside the event.
web::Request Build(json::object extra, std::string_view trace_id = "Root=1-abc") {
  auto request = lambda::RequestFromEvent(Event(std::move(extra)), trace_id);
  if (!request) ADD_FAILURE() << request.error().message;
  return request ? std::move(*request) : web::Request{};
}

// Copies the values in header order. An absent header gives an empty vector, while a header
// present with an empty value gives one empty string; the tests below rely on that difference.
std::vector<std::string> Values(const web::Request& r, std::string_view name) {
  std::vector<std::string> out;
  for (auto v : r.headers.Values(name)) out.emplace_back(v);
  return out;
}

using Strings = std::vector<std::string>;

// The escaped slash shows the two forms apart: path is decoded to /program/a/b, while target keeps
// a%2Fb as the client sent it.
TEST(RequestFromEvent, CarriesMethodPathHostAndPlatformHeaders) {
  web::Request r = Build({{"httpMethod", "PUT"}, {"path", "/program/a%2Fb"}});
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.path, "/program/a/b");
  EXPECT_EQ(r.target, "/program/a%2Fb");
  EXPECT_EQ(r.host, "abc.execute-api.eu-west-1.amazonaws.com");
  EXPECT_EQ(r.remote_addr, "203.0.113.9");
  EXPECT_EQ(Values(r, "X-Request-Id"), Strings{"req-1"});
  EXPECT_EQ(Values(r, "X-Stage"), Strings{"prod"});
  EXPECT_EQ(Values(r, "X-Amzn-Trace-Id"), Strings{"Root=1-abc"});
  // The default body is null, and a request without a body gets no length header.
  EXPECT_FALSE(r.headers.Has("Content-Length"));

  // The platform headers are set even when the event has no context and no trace.
  web::Request bare = Build({{"requestContext", nullptr}, {"headers", nullptr}}, "");
  // Strings{""} holds one empty value, so this demands that each header is present though empty. A
  // missing header would give an empty list and fail.
  for (const char* name : {"X-Request-Id", "X-Stage", "X-Amzn-Trace-Id"}) {
    EXPECT_EQ(Values(bare, name), Strings{""}) << name;
  }
  EXPECT_EQ(bare.host, "");
}

// Sources override one another key by key instead of adding up: a key in the single map replaces
// the one from the path, and the multi map replaces the single one. In the third case a is "1" in
// the single map and ["1","2"] in the multi map, and the result is a=1&a=2, not three values. An
// empty list adds no key.
TEST(RequestFromEvent, MergesQueryFromPathAndBothMapsWithSortedKeys) {
  struct Case {
    std::string path;
    json::value single, multi;
    std::string raw_query;
  };
  const Case cases[] = {
      {"/p?b=2&a=1&a=0", nullptr, nullptr, "a=1&a=0&b=2"},
      {"/p?b=2&a=1", {{"a", "x"}}, nullptr, "a=x&b=2"},
      {"/p?b=2",
       {{"a", "1"}},
       {{"a", json::array{"1", "2"}}, {"c", json::array{"3"}}},
       "a=1&a=2&b=2&c=3"},
      {"/p", {{"q", "a b&c/\xC3\xA9"}}, nullptr, "q=a+b%26c%2F%C3%A9"},
      {"/p?keep=1", nullptr, {{"drop", json::array{}}}, "keep=1"},
  };
  for (const Case& c : cases) {
    web::Request r = Build({{"path", c.path},
                            {"queryStringParameters", c.single},
                            {"multiValueQueryStringParameters", c.multi}});
    EXPECT_EQ(r.raw_query, c.raw_query) << c.path;
    EXPECT_EQ(r.path, "/p");
    // The target is rebuilt from the merged, sorted query, so it can differ from the query text
    // that stood in the event's path.
    EXPECT_EQ(r.target, c.raw_query.empty() ? "/p" : "/p?" + c.raw_query);
  }
}

// For accept, which stands in both maps, the list wins: the single value "b" leaves no entry of
// its own. Names from the single map are rewritten (content-type to Content-Type), those from the
// multi map keep their spelling. The comparison covers order too, with the single headers first.
TEST(RequestFromEvent, CanonicalisesSingleHeadersAndKeepsMultiValueNames) {
  web::Request r = Build({
      {"headers", {{"content-type", "application/json"}, {"x-custom-thing", "a"}, {"accept", "b"}}},
      {"multiValueHeaders",
       {{"x-multi", json::array{"1", "2"}}, {"accept", json::array{"a", "b"}}}},
  });
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& e : r.headers.All()) {
    // The adapter adds its platform headers to each request; they are left out here so that only
    // the headers of the event are compared.
    if (!e.name.starts_with("X-Request") && !e.name.starts_with("X-Stage") &&
        !e.name.starts_with("X-Amzn")) {
      entries.emplace_back(e.name, e.value);
    }
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "application/json"},
      {"X-Custom-Thing", "a"},
      {"x-multi", "1"},
      {"x-multi", "2"},
      {"accept", "a"},
      {"accept", "b"}};
  EXPECT_EQ(entries, expected);
}

// The length counts decoded bytes: the twelve characters of the first body become 7 bytes. A
// length already sent by the client does not lead to a second value, and an empty body gets no
// header at all, even when it is flagged as base64.
TEST(RequestFromEvent, DecodesBase64BodiesAndFillsContentLength) {
  struct Case {
    json::value body;
    bool base64;
    json::value content_length;  // header sent by the client, or null
    std::string expected_body;
    Strings expected_length;
  };
  // The body with a zero byte is built with an explicit length, since a plain literal would end at
  // that byte.
  const Case cases[] = {
      {"eyJhIjoxfQ==", true, nullptr, "{\"a\":1}", {"7"}},
      {"eyJhIjoxfQ==", true, "7", "{\"a\":1}", {"7"}},
      {"AP8=", true, nullptr, std::string("\x00\xff", 2), {"2"}},
      {"+/8=", true, nullptr, "\xfb\xff", {"2"}},  // the standard alphabet, with padding
      {"plain text", false, nullptr, "plain text", {"10"}},
      {"", true, nullptr, "", {}},
      {nullptr, false, nullptr, "", {}},
  };
  for (const Case& c : cases) {
    json::object headers = {{"Host", "h"}};
    // The name is in lower case, so the row with a client length also shows that the header is
    // recognised in that spelling.
    if (!c.content_length.is_null()) headers["content-length"] = c.content_length;
    web::Request r = Build({{"body", c.body}, {"isBase64Encoded", c.base64}, {"headers", headers}});
    EXPECT_EQ(r.body, c.expected_body) << json::serialize(c.body);
    EXPECT_EQ(Values(r, "Content-Length"), c.expected_length) << json::serialize(c.body);
  }
}

// The prefix tells which step failed: the event's shape, the path, the body or the request itself.
// In the base64 rows the offset points at the trouble: "e30" lacks its padding and fails at its
// end, 3, while "{}" fails at 0 because a brace is outside the alphabet.
TEST(RequestFromEvent, FailsTheInvocationWithTheCause) {
  const std::pair<std::string, std::string> cases[] = {
      {"{", "invalid event: "},
      {"[1]", "invalid event: not a JSON object"},
      {Event({{"httpMethod", 5}}), "invalid event: httpMethod is not a string"},
      {Event({{"headers", {{"x", 1}}}}), "invalid event: headers.x is not a string"},
      {Event({{"multiValueHeaders", {{"x", "1"}}}}),
       "invalid event: multiValueHeaders.x is not a list of strings"},
      {Event({{"isBase64Encoded", "true"}}), "invalid event: isBase64Encoded is not a boolean"},
      {Event({{"requestContext", {{"identity", {{"sourceIp", json::array{}}}}}}}),
       "invalid event: requestContext.identity.sourceIp is not a string"},
      {Event({{"path", "/program/%zz"}}), "parsing path: invalid URL escape \"%zz\""},
      {Event({{"body", "e30"}, {"isBase64Encoded", true}}),
       "decoding base64 body: illegal base64 data at input byte 3"},
      {Event({{"body", "{}"}, {"isBase64Encoded", true}}),
       "decoding base64 body: illegal base64 data at input byte 0"},
      {Event({{"httpMethod", "GE T"}}), "creating request: invalid method \"GE T\""},
  };
  for (const auto& [event, message] : cases) {
    auto request = lambda::RequestFromEvent(event, "");
    ASSERT_FALSE(request) << event;
    // Only the start is compared, because the first row's message goes on with the detail of the
    // JSON error.
    EXPECT_TRUE(request.error().message.starts_with(message))
        << event << " -> " << request.error().message;
  }
}

TEST(RequestFromEvent, NeverFailsUnexpectedlyOnTruncatedEvents) {
  std::string event = Event({{"path", "/a%20b?x=1"},
                             {"body", "aGVsbG8="},
                             {"isBase64Encoded", true},
                             {"multiValueHeaders", {{"v", json::array{"1", nullptr}}}}});
  // Each proper prefix, the empty one included, lacks the closing brace and so must fail as JSON.
  // The view ends at n while the rest of the event still follows in memory, so a parser that
  // ignored the length would be caught.
  for (size_t n = 0; n < event.size(); ++n) {
    auto request = lambda::RequestFromEvent(std::string_view(event).substr(0, n), "");
    ASSERT_FALSE(request) << n;
    EXPECT_TRUE(request.error().message.starts_with("invalid event: ")) << request.error().message;
  }
  // The whole event is accepted, which proves that the failures above come from the cut alone. It
  // also shows that a null inside a list of header values is tolerated.
  EXPECT_TRUE(lambda::RequestFromEvent(event, ""));
}

}  // namespace
