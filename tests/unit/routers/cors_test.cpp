// The cross-origin policy the service installs, applied by the engine on routed
// and unrouted paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/routers/router.hpp"
#include "platform/web/engine.hpp"
#include "platform/web/middleware.hpp"
#include "tests/unit/web/request.hpp"

namespace {

// Runs a table of requests through an engine carrying the cross-origin policy and checks the
// status, the CORS headers and whether a handler was reached. Each row gets a fresh engine, with
// the policy installed by Use and two routes behind it, and sends a single request. The row's
// outcome selects the header expectations, while its status is compared directly. Strings turns
// the Vary views into owned strings so that they compare as a list with the expected one.
std::vector<std::string> Strings(const std::vector<std::string_view>& values) {
  return {values.begin(), values.end()};
}

// What the policy does with a request.
enum Outcome {
  kPassed,     // not a cross-origin request: the chain goes on, no CORS headers
  kAllowed,    // the chain goes on with Access-Control-Allow-Origin and Vary: Origin
  kPreflight,  // 204 with the preflight headers, the chain ends
  kRefused,    // 403 with an empty body, the chain ends
};

// The outcome and the status are separate because kPassed and kAllowed only say that the chain
// goes on. The status then comes from the routing: 200 from a handler, or 404 when nothing
// matches, as for DELETE on /program/x.
struct CorsCase {
  const char* name;
  const char* method;
  const char* target;
  const char* origin;  // nullptr: no Origin header
  const char* host;    // nullptr: no Host header
  Outcome outcome;
  int status;  // of the answer
};

TEST(CorsPolicy, AppliesTheInstalledPolicyInOrder) {
  const CorsCase cases[] = {
      // Every production origin, on a simple request and on a preflight.
      {"127.0.0.1:3000", "GET", "/program", "http://127.0.0.1:3000", "api.test", kAllowed, 200},
      {"localhost:3000", "GET", "/program", "http://localhost:3000", "api.test", kAllowed, 200},
      {"localhost:3030", "GET", "/program", "http://localhost:3030", "api.test", kAllowed, 200},
      {"web client", "GET", "/program", "https://quiz.tavolen.com", "api.test", kAllowed, 200},
      {"127.0.0.1:3000 preflight", "OPTIONS", "/program", "http://127.0.0.1:3000", "api.test", kPreflight, 204},
      {"localhost:3000 preflight", "OPTIONS", "/program", "http://localhost:3000", "api.test", kPreflight, 204},
      {"localhost:3030 preflight", "OPTIONS", "/program", "http://localhost:3030", "api.test", kPreflight, 204},
      {"web client preflight", "OPTIONS", "/program", "https://quiz.tavolen.com", "api.test", kPreflight, 204},
      {"preflight without a route", "OPTIONS", "/nothing", "https://quiz.tavolen.com", "api.test", kPreflight, 204},
      {"allowed origin, unknown method", "DELETE", "/program/x", "http://localhost:3000", "api.test", kAllowed, 404},
      // Not cross-origin.
      {"no origin", "GET", "/program", nullptr, "api.test", kPassed, 200},
      {"empty origin", "GET", "/program", "", "api.test", kPassed, 200},
      {"options without origin", "OPTIONS", "/nothing", nullptr, "api.test", kPassed, 404},
      {"same origin over http", "GET", "/program", "http://api.test:3030", "api.test:3030", kPassed, 200},
      {"same origin over https", "GET", "/program", "https://api.test", "api.test", kPassed, 200},
      {"same origin preflight passes through", "OPTIONS", "/program", "http://localhost:3030", "localhost:3030",
       kPassed, 404},
      // Refused.
      {"refused origin", "POST", "/auth/login", "http://evil.test", "api.test", kRefused, 403},
      {"refused origin without a route", "GET", "/nothing", "http://evil.test", "api.test", kRefused, 403},
      {"refused preflight", "OPTIONS", "/program", "http://evil.test", "api.test", kRefused, 403},
      {"ends with the host over http", "GET", "/program", "http://evil-api.test", "api.test", kRefused, 403},
      {"ends with the host over https", "POST", "/auth/login", "https://evil-api.test", "api.test", kRefused, 403},
      {"host with another port", "GET", "/program", "http://api.test:8080", "api.test:3030", kRefused, 403},
      {"host without its port", "GET", "/program", "http://api.test", "api.test:3030", kRefused, 403},
      {"other scheme", "GET", "/program", "ftp://api.test", "api.test", kRefused, 403},
      {"scheme without slashes", "GET", "/program", "http:api.test", "api.test", kRefused, 403},
      {"web client over http", "GET", "/program", "http://quiz.tavolen.com", "api.test", kRefused, 403},
      {"localhost:3000 over https", "GET", "/program", "https://localhost:3000", "api.test", kRefused, 403},
      {"letter case counts", "GET", "/program", "HTTP://LOCALHOST:3000", "api.test", kRefused, 403},
      {"trailing slash", "GET", "/program", "http://localhost:3000/", "api.test", kRefused, 403},
      {"wildcard is not an origin", "GET", "/program", "*", "api.test", kRefused, 403},
      {"null origin", "GET", "/program", "null", "api.test", kRefused, 403},
      {"port must match", "GET", "/program", "http://localhost:3001", "api.test", kRefused, 403},
      // Without a Host header nothing is the same origin; the list still decides.
      {"no host, allowed origin", "GET", "/program", "http://localhost:3000", nullptr, kAllowed, 200},
      {"no host, allowed preflight", "OPTIONS", "/program", "https://quiz.tavolen.com", nullptr, kPreflight, 204},
      {"no host, other origin", "GET", "/program", "http://api.test", nullptr, kRefused, 403},
  };
  // Compared as a list, so the order and the number of the Vary values count, not just their
  // presence.
  const std::vector<std::string> preflight_vary = {"Origin", "Access-Control-Request-Method",
                                                   "Access-Control-Request-Headers"};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Fresh for each row, and declared before the engine because the handlers capture it by
    // reference.
    bool ran = false;
    web::Engine engine;
    // The policy has to act on unmatched requests too. No OPTIONS route is registered, so the 204
    // of a preflight and the 403 for /nothing can only come from here.
    engine.Use(web::Cors(routers::CorsPolicy()));
    engine.GET("/program", {[&](web::Context& c) {
                 ran = true;
                 c.JSON(200, "[]");
               }});
    engine.POST("/auth/login", {[&](web::Context& c) {
                  ran = true;
                  c.JSON(200, "{}");
                }});
    auto request = webtest::MakeRequest(tc.method, tc.target);
    // A row with a host sets both the header and the request field, so the two agree whichever of
    // them is read.
    if (tc.host) {
      request.headers.Add("Host", tc.host);
      request.host = tc.host;
    }
    // Tests the pointer, not the text: the "empty origin" row still sends an Origin header with an
    // empty value, while "no origin" sends none. Both are expected to pass as not cross-origin.
    if (tc.origin) request.headers.Add("Origin", tc.origin);
    web::Response r = engine.Serve(request);
    const web::Headers& h = r.CommittedHeaders();
    EXPECT_EQ(r.CommittedStatus(), tc.status);
    // Every 200 in the table comes from a handler, and no other status does. This proves that a
    // refused POST to /auth/login is stopped before its handler runs, rather than merely answered
    // without CORS headers.
    EXPECT_EQ(ran, tc.status == 200);
    const bool allowed = tc.outcome == kAllowed || tc.outcome == kPreflight;
    // An allowed request gets its own origin echoed back, not a wildcard. Rows expected to be
    // allowed must have a non-null origin, because the pointer is compared as text here.
    EXPECT_EQ(h.Get("Access-Control-Allow-Origin"), allowed ? tc.origin : "");
    const std::vector<std::string> vary = tc.outcome == kPreflight ? preflight_vary
                                          : tc.outcome == kAllowed ? std::vector<std::string>{"Origin"}
                                                                   : std::vector<std::string>{};
    EXPECT_EQ(Strings(h.Values("Vary")), vary);
    // Holds for every outcome: even an allowed origin is not granted credentials.
    EXPECT_FALSE(h.Has("Access-Control-Allow-Credentials"));
    if (tc.outcome == kPreflight || tc.outcome == kRefused) {
      EXPECT_EQ(r.Body(), "");
    }
    if (tc.outcome == kPreflight) {
      EXPECT_EQ(h.Get("Access-Control-Allow-Methods"), "GET,POST,PUT,DELETE,PATCH");
      EXPECT_EQ(h.Get("Access-Control-Allow-Headers"), "Origin,Content-Length,Content-Type");
      // In seconds: 12 hours of 3600.
      EXPECT_EQ(h.Get("Access-Control-Max-Age"), "43200");
    } else {
      // An allowed simple request gets the origin header but none of the preflight's answers.
      EXPECT_FALSE(h.Has("Access-Control-Allow-Methods"));
      EXPECT_FALSE(h.Has("Access-Control-Max-Age"));
    }
  }
}

}  // namespace
