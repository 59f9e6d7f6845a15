// Engine answers -> proxy results, through an engine with test routes and the
// cross-origin policy.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "platform/lambda/adapter.hpp"
#include "platform/text/base64.hpp"
#include "platform/web/middleware.hpp"

namespace {

namespace json = boost::json;
using namespace std::string_literals;

// The s suffix keeps all ten bytes; without it the string would stop at the zero byte, after
// eight.
const std::string kPng = "\x89PNG\r\n\x1a\n\x00\xff"s;

// Gives a marker for a value that is not a string, so that a wrong type shows up as a readable
// mismatch in the comparison.
std::string Str(const json::value& v) {
  return v.is_string() ? std::string(v.get_string()) : "<not text>";
}

// One engine with its routes is built for the whole suite and shared by the tests. Serve wraps its
// arguments in an event, passes it through HandleEvent and parses the result, so each test sees
// the same JSON as the platform.
class ResultFromResponse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = new web::Engine();
    web::Engine& e = *engine_;
    e.Use(web::Cors({.allow_origins = {"http://localhost:3000"},
                     .allow_methods = {"GET", "POST", "PUT", "DELETE", "PATCH"},
                     .allow_headers = {"Origin", "Content-Length", "Content-Type"}}));
    e.GET("/json", {[](web::Context& c) { c.JSON(200, R"({"a":"\u003cb\u003e"})"); }});
    // Commits the head with neither status nor content type set, whereas /nothing sets a status
    // and writes nothing. The two must end alike: empty body and default content type.
    e.GET("/empty", {[](web::Context& c) { c.res.WriteHeaderNow(); }});
    e.GET("/nothing", {[](web::Context& c) { c.Status(202); }});
    e.GET("/created", {[](web::Context& c) {
            c.JSON(201, "{}");
            c.res.Header().Set("X-Late", "1");  // after the commit: not sent
          }});
    e.GET("/multi", {[](web::Context& c) {
            c.res.Header().Add("X-Multi", "1");
            c.res.Header().Add("X-Multi", "2");
            c.Data(200, "text/plain", "hi");
          }});
    // Captures by copy, because the handlers run long after this call has returned. The encoding
    // is set before Data, since a header set after the answer is committed is lost, as /created
    // shows.
    auto data = [](std::string type, std::string body, std::string encoding = "") {
      return web::HandlerChain{[=](web::Context& c) {
        if (!encoding.empty()) c.res.Header().Set("Content-Encoding", encoding);
        c.Data(200, type, body);
      }};
    };
    e.GET("/png", data("image/png", kPng));
    e.GET("/svg", data("image/svg+xml", "<svg/>"));
    e.GET("/js", data("application/javascript; charset=utf-8", "x()"));
    e.GET("/css", data("text/css", "a{}"));
    e.GET("/octets", data("application/octet-stream", "ab"));
    e.GET("/alphabet", data("application/octet-stream", "\xfb\xff"));
    e.GET("/gzip", data("application/json", "\x1f\x8b\x08", "gzip"));
    e.GET("/latin1", data("text/plain", "caf\xe9!"));
    e.POST("/echo", {[](web::Context& c) {
             json::object out = {{"method", c.req.method},
                                 {"path", c.req.path},
                                 {"query", c.req.raw_query},
                                 {"body", c.req.body},
                                 {"host", c.req.host},
                                 {"ip", c.req.remote_addr},
                                 {"stage", c.GetHeader("X-Stage")}};
             c.JSON(200, json::serialize(out));
           }});
  }
  static void TearDownTestSuite() { delete engine_; }

  // On failure the test is marked as failed and an empty object comes back, on which a later at()
  // throws. The event leaves out the multi-value maps and the base64 flag, so these members must
  // be optional.
  static json::object Serve(std::string method, std::string path, json::object headers = {},
                            std::string body = "") {
    json::object event = {
        {"httpMethod", method},
        {"path", path},
        {"headers", headers},
        {"body", body},
        {"requestContext",
         {{"requestId", "r"}, {"stage", "prod"}, {"identity", {{"sourceIp", "10.0.0.1"}}}}}};
    auto result = lambda::HandleEvent(*engine_, json::serialize(event), "");
    if (!result) {
      ADD_FAILURE() << result.error().message;
      return {};
    }
    return json::parse(*result).as_object();
  }

  // Static because SetUpTestSuite runs before any fixture object exists.
  static web::Engine* engine_;
};
web::Engine* ResultFromResponse::engine_ = nullptr;

TEST_F(ResultFromResponse, JsonTravelsAsTextWithoutTheBase64Flag) {
  json::object r = Serve("GET", "/json");
  EXPECT_EQ(r.at("statusCode"), 200);
  EXPECT_EQ(r.at("body"), R"({"a":"\u003cb\u003e"})");
  // For text the flag is left out altogether, not sent as false.
  EXPECT_FALSE(r.contains("isBase64Encoded"));
  EXPECT_EQ(r.at("headers").at("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(r.at("multiValueHeaders").as_object().empty());
}

// Text types, JavaScript and SVG travel as they are, other types as base64. A content encoding
// overrides the type: /gzip is declared as JSON but still goes out as base64. In /latin1 the
// single byte E9 is replaced by U+FFFD, which takes three bytes in UTF-8.
TEST_F(ResultFromResponse, BodyFormFollowsMediaTypeAndEncoding) {
  const std::tuple<std::string, bool, std::string> cases[] = {
      {"/png", true, text::EncodeBase64(kPng, text::kBase64Standard)},
      {"/octets", true, "YWI="},
      {"/alphabet", true, "+/8="},  // the standard alphabet, with padding
      {"/gzip", true, text::EncodeBase64("\x1f\x8b\x08", text::kBase64Standard)},
      {"/svg", false, "<svg/>"},
      {"/js", false, "x()"},
      {"/css", false, "a{}"},
      {"/latin1", false, "caf\xEF\xBF\xBD!"},  // not UTF-8: made valid JSON text
  };
  for (const auto& [path, base64, body] : cases) {
    json::object r = Serve("GET", path);
    EXPECT_EQ(Str(r.at("body")), body) << path;
    EXPECT_EQ(r.contains("isBase64Encoded"), base64) << path;
    if (base64) {
      EXPECT_EQ(r.at("isBase64Encoded"), true) << path;
    }
  }
}

TEST_F(ResultFromResponse, HeadWithoutContentTypeGetsTheDefaultAndLateHeadersAreDropped) {
  // The default type is compared exactly, and it is spelled utf8 without a hyphen.
  for (const char* path : {"/empty", "/nothing"}) {
    json::object r = Serve("GET", path);
    EXPECT_EQ(r.at("headers").at("Content-Type"), "text/plain; charset=utf8") << path;
    EXPECT_EQ(r.at("body"), "") << path;
    EXPECT_FALSE(r.contains("isBase64Encoded")) << path;
  }
  EXPECT_EQ(Serve("GET", "/empty").at("statusCode"), 200);
  EXPECT_EQ(Serve("GET", "/nothing").at("statusCode"), 202);

  json::object created = Serve("GET", "/created");
  EXPECT_EQ(created.at("statusCode"), 201);
  EXPECT_FALSE(created.at("headers").as_object().contains("X-Late"));
}

// A header appears in just one of the two maps, chosen by its number of values: X-Multi with two
// goes to the multi map, Content-Type with one stays in headers.
TEST_F(ResultFromResponse, HeadersWithSeveralValuesGoUnderMultiValueHeaders) {
  json::object r = Serve("GET", "/multi");
  EXPECT_EQ(r.at("multiValueHeaders").at("X-Multi"), (json::array{"1", "2"}));
  EXPECT_FALSE(r.at("headers").as_object().contains("X-Multi"));
  EXPECT_EQ(r.at("headers").at("Content-Type"), "text/plain");
}

TEST_F(ResultFromResponse, PreflightAnswerCarriesThreeVaryValues) {
  // The unknown route gets the same 204, so the cross-origin policy answers a preflight without
  // needing a matching route.
  for (const char* path : {"/json", "/no-such-route"}) {
    json::object r = Serve("OPTIONS", path, {{"origin", "http://localhost:3000"}});
    EXPECT_EQ(r.at("statusCode"), 204) << path;
    json::object headers = r.at("headers").as_object();
    EXPECT_EQ(headers.at("Access-Control-Allow-Origin"), "http://localhost:3000");
    EXPECT_EQ(headers.at("Access-Control-Allow-Methods"), "GET,POST,PUT,DELETE,PATCH");
    EXPECT_EQ(headers.at("Access-Control-Allow-Headers"), "Origin,Content-Length,Content-Type");
    // The fixture sets no maximum age, so this is the default of the middleware: 43200 seconds, or
    // 12 hours.
    EXPECT_EQ(headers.at("Access-Control-Max-Age"), "43200");
    EXPECT_EQ(headers.at("Content-Type"), "text/plain; charset=utf8");
    EXPECT_FALSE(headers.contains("Vary"));
    EXPECT_EQ(
        r.at("multiValueHeaders").at("Vary"),
        (json::array{"Origin", "Access-Control-Request-Method", "Access-Control-Request-Headers"}));
    EXPECT_EQ(r.at("body"), "");
  }

  // Origins are compared with regard to case, so LOCALHOST does not match the allowed localhost.
  // The empty body shows that the route's JSON does not reach a refused client.
  json::object refused = Serve("GET", "/json", {{"Origin", "http://LOCALHOST:3000"}});
  EXPECT_EQ(refused.at("statusCode"), 403);
  EXPECT_EQ(refused.at("body"), "");

  // Outside a preflight Vary has a single value and therefore moves to the plain headers map.
  json::object allowed = Serve("GET", "/json", {{"Origin", "http://localhost:3000"}});
  EXPECT_EQ(allowed.at("headers").at("Vary"), "Origin");
}

TEST_F(ResultFromResponse, EngineSeesTheRequestOfTheEvent) {
  json::object r = Serve("POST", "/echo?b=2&a=1", {{"host", "example.org"}}, "{\"x\":1}");
  // Both sides are compared as parsed values, so member order and the line break in the literal do
  // not matter. The query arrives sorted, as a=1&b=2, though it was sent the other way round.
  json::value echo = json::parse(r.at("body").as_string());
  EXPECT_EQ(echo, json::parse(R"({"method":"POST","path":"/echo","query":"a=1&b=2",
      "body":"{\"x\":1}","host":"example.org","ip":"10.0.0.1","stage":"prod"})"));
  // An unmatched route is still a successful invocation: the engine's 404 text comes back as an
  // ordinary result.
  EXPECT_EQ(Serve("GET", "/nowhere").at("body"), "404 page not found");
}

}  // namespace
