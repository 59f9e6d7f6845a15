// The cross-origin policy as installed by the service, on routed and unrouted paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/web/engine.hpp"
#include "platform/web/middleware.hpp"
#include "tests/unit/web/request.hpp"

namespace {

web::CorsConfig ServicePolicy() {
  web::CorsConfig config;
  config.allow_origins = {"http://127.0.0.1:3000", "http://localhost:3000", "http://localhost:3030",
                          "https://quiz.example.com"};
  config.allow_methods = {"GET", "POST", "PUT", "DELETE", "PATCH"};
  config.allow_headers = {"Origin", "Content-Length", "Content-Type"};
  config.max_age_seconds = 12 * 3600;
  return config;
}

std::vector<std::string> Strings(const std::vector<std::string_view>& values) {
  return {values.begin(), values.end()};
}

struct CorsCase {
  const char* name;
  const char* method;
  const char* target;
  const char* origin;  // nullptr: no Origin header
  const char* host;
  int status;
  bool handler_runs;
  const char* allow_origin;  // "" when absent
  std::vector<std::string> vary;
  bool preflight;  // the three preflight headers are present
};

TEST(CorsTest, AppliesThePolicyInOrder) {
  const std::vector<std::string> preflight_vary = {"Origin", "Access-Control-Request-Method",
                                                   "Access-Control-Request-Headers"};
  const CorsCase cases[] = {
      {"allowed origin",
       "GET",
       "/program",
       "http://localhost:3000",
       "api.test",
       200,
       true,
       "http://localhost:3000",
       {"Origin"},
       false},
      {"no origin", "GET", "/program", nullptr, "api.test", 200, true, "", {}, false},
      {"empty origin", "GET", "/program", "", "api.test", 200, true, "", {}, false},
      {"same origin over http",
       "GET",
       "/program",
       "http://api.test:3030",
       "api.test:3030",
       200,
       true,
       "",
       {},
       false},
      {"same origin over https",
       "GET",
       "/program",
       "https://api.test",
       "api.test",
       200,
       true,
       "",
       {},
       false},
      {"same origin preflight passes through",
       "OPTIONS",
       "/program",
       "http://localhost:3030",
       "localhost:3030",
       404,
       false,
       "",
       {},
       false},
      {"preflight", "OPTIONS", "/program", "http://localhost:3000", "api.test", 204, false,
       "http://localhost:3000", preflight_vary, true},
      {"preflight without a route", "OPTIONS", "/nothing", "https://quiz.example.com", "api.test",
       204, false, "https://quiz.example.com", preflight_vary, true},
      {"options without origin",
       "OPTIONS",
       "/nothing",
       nullptr,
       "api.test",
       404,
       false,
       "",
       {},
       false},
      {"refused origin",
       "POST",
       "/auth/login",
       "http://evil.test",
       "api.test",
       403,
       false,
       "",
       {},
       false},
      {"refused origin without a route",
       "GET",
       "/nothing",
       "http://evil.test",
       "api.test",
       403,
       false,
       "",
       {},
       false},
      {"refused preflight",
       "OPTIONS",
       "/program",
       "http://evil.test",
       "api.test",
       403,
       false,
       "",
       {},
       false},
      {"letter case counts",
       "GET",
       "/program",
       "HTTP://LOCALHOST:3000",
       "api.test",
       403,
       false,
       "",
       {},
       false},
      {"wildcard is not an origin", "GET", "/program", "*", "api.test", 403, false, "", {}, false},
      {"null origin", "GET", "/program", "null", "api.test", 403, false, "", {}, false},
      {"port must match",
       "GET",
       "/program",
       "http://localhost:3001",
       "api.test",
       403,
       false,
       "",
       {},
       false},
      {"allowed origin, unknown method",
       "DELETE",
       "/program/x",
       "http://localhost:3000",
       "api.test",
       404,
       false,
       "http://localhost:3000",
       {"Origin"},
       false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    bool ran = false;
    web::Engine engine;
    engine.Use(web::Cors(ServicePolicy()));
    engine.GET("/program", {[&](web::Context& c) {
                 ran = true;
                 c.JSON(200, "[]");
               }});
    engine.POST("/auth/login", {[&](web::Context& c) {
                  ran = true;
                  c.JSON(200, "{}");
                }});
    auto request = webtest::MakeRequest(tc.method, tc.target, {{"Host", tc.host}});
    if (tc.origin) request.headers.Add("Origin", tc.origin);
    web::Response r = engine.Serve(request);
    const web::Headers& h = r.CommittedHeaders();
    EXPECT_EQ(r.CommittedStatus(), tc.status);
    EXPECT_EQ(ran, tc.handler_runs);
    EXPECT_EQ(h.Get("Access-Control-Allow-Origin"), tc.allow_origin);
    EXPECT_EQ(Strings(h.Values("Vary")), tc.vary);
    EXPECT_FALSE(h.Has("Access-Control-Allow-Credentials"));
    if (tc.status == 204 || tc.status == 403) {
      EXPECT_EQ(r.Body(), "");
    }
    if (tc.preflight) {
      EXPECT_EQ(h.Get("Access-Control-Allow-Methods"), "GET,POST,PUT,DELETE,PATCH");
      EXPECT_EQ(h.Get("Access-Control-Allow-Headers"), "Origin,Content-Length,Content-Type");
      EXPECT_EQ(h.Get("Access-Control-Max-Age"), "43200");
    } else {
      EXPECT_FALSE(h.Has("Access-Control-Allow-Methods"));
      EXPECT_FALSE(h.Has("Access-Control-Max-Age"));
    }
  }
}

TEST(CorsTest, ListsAreNormalised) {
  web::CorsConfig config;
  config.allow_origins = {" HTTP://Localhost:3000 "};
  config.allow_methods = {"get", "post", "GET"};
  config.allow_headers = {"content-type", "x-custom-header"};
  config.max_age_seconds = 0;
  web::Engine engine;
  engine.Use(web::Cors(config));
  auto request = webtest::MakeRequest("OPTIONS", "/",
                                      {{"Host", "api.test"}, {"Origin", "http://localhost:3000"}});
  web::Response r = engine.Serve(request);
  EXPECT_EQ(r.CommittedStatus(), 204);
  EXPECT_EQ(r.CommittedHeaders().Get("Access-Control-Allow-Methods"), "GET,POST");
  EXPECT_EQ(r.CommittedHeaders().Get("Access-Control-Allow-Headers"),
            "Content-Type,X-Custom-Header");
  EXPECT_FALSE(r.CommittedHeaders().Has("Access-Control-Max-Age"));
}

}  // namespace
