// Routing, redirects, the no-route answer, handler chains and the commit model.
#include "platform/web/engine.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/web/client_address.hpp"
#include "tests/unit/web/request.hpp"

namespace {

using webtest::MakeRequest;

// Builds a handler that answers with its label and the path parameters that are set, in the fixed
// order id, x, y, any. The body therefore shows both which route ran and what it captured:
// /a/1/b/2 gives "ab x=1 y=2". The label is captured by value because the handler outlives this
// call.
web::Handler Reply(std::string label) {
  return [label](web::Context& c) {
    std::string text = label;
    for (const char* name : {"id", "x", "y", "any"}) {
      // A parameter the route does not have reads as empty and is left out of the text.
      if (!c.Param(name).empty()) text.append(" ").append(name).append("=").append(c.Param(name));
    }
    c.Data(200, "text/plain", text);
  };
}

class RoutesTest : public ::testing::Test {
 protected:
  RoutesTest() {
    auto auth = engine.Group("/auth");
    auth.POST("/login", {Reply("login")});
    auto user = engine.Group("/user");
    // An empty path registers the group's prefix itself, so the route is /user without a trailing
    // slash, and /user/ has to be redirected to it.
    user.GET("", {Reply("user list")});
    // GET /user/me fits both this route and /user/:id below; the table expects the literal segment
    // to win.
    user.GET("/me", {Reply("user me")});
    user.GET("/:id", {Reply("user")});
    auto program = engine.Group("/program");
    program.GET("", {Reply("program list")});
    program.POST("", {Reply("program create")});
    program.PUT("/:id", {Reply("program update")});
    engine.GET("/a/:x/b/:y", {Reply("ab")});
    // The catch-all captures from the slash on: /swagger/a/b.js gives any=/a/b.js and /swagger/
    // gives any=/. The bare /swagger does not match and is redirected.
    engine.GET("/swagger/*any", {Reply("docs")});
  }
  web::Engine engine;
};

struct RouteCase {
  const char* method;
  const char* target;
  int status;
  const char* body;
  const char* location;      // "" when no Location header is expected
  const char* content_type;  // "" when no Content-Type is expected
};

TEST_F(RoutesTest, AnswersEachRequestFromItsRouteOrRedirectsOrNotFound) {
  // Escapes are decoded before matching, so a%20b is captured as "a b". A redirect keeps %3F
  // escaped, because a bare question mark would start a query. In the link of the 301 body & is
  // written as &amp;, while the Location header carries it as it is. A redirect also needs a route
  // at the other form of the path: /a/1/b/ gets 404 because /a/1/b has no route either.
  const RouteCase cases[] = {
      {"GET", "/user", 200, "user list", "", "text/plain"},
      {"GET", "/user/42", 200, "user id=42", "", "text/plain"},
      {"GET", "/user/me", 200, "user me", "", "text/plain"},
      {"GET", "/user/a%20b", 200, "user id=a b", "", "text/plain"},
      {"GET", "/user/42?x=1", 200, "user id=42", "", "text/plain"},
      {"PUT", "/program/7", 200, "program update id=7", "", "text/plain"},
      {"GET", "/a/1/b/2", 200, "ab x=1 y=2", "", "text/plain"},
      {"GET", "/swagger/index.html", 200, "docs any=/index.html", "", "text/plain"},
      {"GET", "/swagger/a/b.js", 200, "docs any=/a/b.js", "", "text/plain"},
      {"GET", "/swagger/", 200, "docs any=/", "", "text/plain"},
      // Trailing-slash redirects keep the query; GET gets 301 and a link, other methods 307.
      {"GET", "/program/", 301, "<a href=\"/program\">Moved Permanently</a>.\n\n", "/program",
       "text/html; charset=utf-8"},
      {"GET", "/program/?q=x&page=2", 301,
       "<a href=\"/program?q=x&amp;page=2\">Moved Permanently</a>.\n\n", "/program?q=x&page=2",
       "text/html; charset=utf-8"},
      {"GET", "/user/", 301, "<a href=\"/user\">Moved Permanently</a>.\n\n", "/user",
       "text/html; charset=utf-8"},
      {"GET", "/user/42/", 301, "<a href=\"/user/42\">Moved Permanently</a>.\n\n", "/user/42",
       "text/html; charset=utf-8"},
      {"GET", "/user/a%3Fb/", 301, "<a href=\"/user/a%3Fb\">Moved Permanently</a>.\n\n",
       "/user/a%3Fb", "text/html; charset=utf-8"},
      {"GET", "/swagger", 301, "<a href=\"/swagger/\">Moved Permanently</a>.\n\n", "/swagger/",
       "text/html; charset=utf-8"},
      {"POST", "/auth/login/", 307, "", "/auth/login", ""},
      {"POST", "/program/", 307, "", "/program", ""},
      // No route for the method: 404, never 405; HEAD is not GET.
      {"DELETE", "/program/x", 404, "404 page not found", "", "text/plain"},
      {"PATCH", "/program/x", 404, "404 page not found", "", "text/plain"},
      {"HEAD", "/user", 404, "404 page not found", "", "text/plain"},
      {"GET", "/auth/login", 404, "404 page not found", "", "text/plain"},
      {"GET", "/nothing", 404, "404 page not found", "", "text/plain"},
      {"GET", "/", 404, "404 page not found", "", "text/plain"},
      {"GET", "/user/a%2Fb", 404, "404 page not found", "",
       "text/plain"},  // routing sees "/user/a/b"
      {"GET", "/user//", 404, "404 page not found", "", "text/plain"},
      {"GET", "/a/1/b/", 404, "404 page not found", "",
       "text/plain"},  // a parameter is never empty
      {"GET", "/a/1/b", 404, "404 page not found", "", "text/plain"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.method) + " " + tc.target);
    auto request = MakeRequest(tc.method, tc.target);
    web::Response r = engine.Serve(request);
    // Checked first, because the status and headers below are read from the committed head.
    ASSERT_TRUE(r.Committed());
    EXPECT_EQ(r.CommittedStatus(), tc.status);
    EXPECT_EQ(r.Body(), tc.body);
    // Get returns an empty string for a header that is absent, which is what the "" entries of the
    // table are compared with.
    EXPECT_EQ(r.CommittedHeaders().Get("Location"), tc.location);
    EXPECT_EQ(r.CommittedHeaders().Get("Content-Type"), tc.content_type);
  }
}

TEST(EngineTest, RejectsMalformedOrDuplicateRoutes) {
  web::Engine engine;
  // Registering with no handlers is accepted; the test only builds routes and serves nothing.
  engine.GET("/user/:id", {});
  EXPECT_THROW(engine.GET("/user/:id", {}), std::invalid_argument);
  // Parameter names do not tell routes apart: /user/:id and /user/:name would match the same
  // paths, so the second counts as a duplicate.
  EXPECT_THROW(engine.GET("/user/:name", {}), std::invalid_argument);
  // A catch-all takes the rest of the path, so nothing may follow it.
  EXPECT_THROW(engine.GET("/files/*rest/more", {}), std::invalid_argument);
  // A colon must be followed by a name, or the value could not be looked up.
  EXPECT_THROW(engine.GET("/x/:", {}), std::invalid_argument);
  EXPECT_NO_THROW(engine.POST("/user/:id", {}));  // another method is another table
}

// Each handler appends its name before and after the rest of the chain.
web::Handler Step(std::vector<std::string>& trace, std::string name, bool abort = false) {
  // The trace is captured by reference and has to outlive the handler; the name and the flag are
  // copied.
  return [&trace, name, abort](web::Context& c) {
    trace.push_back(name);
    // An aborting step returns without calling Next and without its closing entry, so a guard
    // leaves "guard" in the trace but no "/guard".
    if (abort) {
      c.AbortWithStatus(401);
      return;
    }
    // Next returns once the rest of the chain has run, so the closing entries come out in reverse
    // order of the opening ones.
    c.Next();
    trace.push_back("/" + name);
  };
}

struct ChainCase {
  const char* method;
  const char* target;
  std::vector<std::string> trace;
  int status;
  const char* body;
};

TEST(ChainTest, RunsGlobalThenGroupThenRouteHandlersAndStopsOnAbort) {
  // Declared before the engine, so it is destroyed after the handlers that refer to it.
  std::vector<std::string> trace;
  web::Engine engine;
  engine.Use(Step(trace, "log"));
  engine.Use(Step(trace, "cors"));
  auto open = engine.Group("/open", {Step(trace, "group")});
  open.GET("/x", {[&](web::Context& c) {
             trace.push_back("x");
             c.JSON(200, "{}");
           }});
  auto guarded = engine.Group("/guarded");
  // If the abort let the chain go on, the second handler would leave "never" in the trace. The
  // global steps still write their closing entries, since their own calls to Next return as usual.
  guarded.GET("/x", {Step(trace, "guard", true), [&](web::Context&) { trace.push_back("never"); }});

  const ChainCase cases[] = {
      {"GET", "/open/x", {"log", "cors", "group", "x", "/group", "/cors", "/log"}, 200, "{}"},
      {"GET", "/guarded/x", {"log", "cors", "guard", "/cors", "/log"}, 401, ""},
      // No route: the global middleware only, then the 404 answer.
      {"GET", "/missing", {"log", "cors", "/cors", "/log"}, 404, "404 page not found"},
      // A redirect is answered before any middleware.
      {"GET", "/open/x/", {}, 301, "<a href=\"/open/x\">Moved Permanently</a>.\n\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target);
    // Every handler writes to the same vector, so without this the entries of the previous request
    // would come first.
    trace.clear();
    auto request = MakeRequest(tc.method, tc.target);
    web::Response r = engine.Serve(request);
    EXPECT_EQ(trace, tc.trace);
    EXPECT_EQ(r.CommittedStatus(), tc.status);
    EXPECT_EQ(r.Body(), tc.body);
  }
}

TEST(ChainTest, NoRouteKeepsWhatTheMiddlewareAnsweredOrChose) {
  struct Case {
    web::Handler middleware;
    int status;
    const char* body;
  };
  // The 404 page is filled in only where the middleware left the answer alone. Here the 403 is
  // already committed, the 418 is merely chosen but not yet written, and the 200 has a body; each
  // must come out unchanged.
  const Case cases[] = {
      {[](web::Context& c) { c.AbortWithStatus(403); }, 403, ""},
      {[](web::Context& c) { c.Status(418); }, 418, ""},
      {[](web::Context& c) { c.Data(200, "text/plain", "mine"); }, 200, "mine"},
  };
  for (const auto& tc : cases) {
    // A new engine for each case, because Use adds to the middleware already there and the earlier
    // cases would run as well.
    web::Engine engine;
    engine.Use(tc.middleware);
    auto request = MakeRequest("OPTIONS", "/anything");
    web::Response r = engine.Serve(request);
    EXPECT_EQ(r.CommittedStatus(), tc.status);
    EXPECT_EQ(r.Body(), tc.body);
  }
}

TEST(CommitTest, HeadIsFixedAtTheFirstWriteOrCommit) {
  struct Case {
    const char* name;
    web::Handler handler;
    int status;
    const char* content_type;
    const char* body;
  };
  // The first write or an explicit commit fixes the status and headers; later writes only add to
  // the body. A handler that does nothing still ends in a committed 200. A 204 keeps the
  // Content-Type that JSON set but drops the two bytes of the body.
  const Case cases[] = {
      {"nothing written", [](web::Context&) {}, 200, "", ""},
      {"status only", [](web::Context& c) { c.Status(201); }, 201, "", ""},
      {"json", [](web::Context& c) { c.JSON(400, R"({"error":"x"})"); }, 400,
       "application/json; charset=utf-8", R"({"error":"x"})"},
      {"early commit, then json",
       [](web::Context& c) {
         // Commits the 400 while no Content-Type is set, so the JSON call after it adds its body
         // but can no longer add its header.
         c.AbortWithStatus(400);
         c.JSON(400, R"({"error":"bad request"})");
       },
       400, "", R"({"error":"bad request"})"},
      {"status after the first write is ignored",
       [](web::Context& c) {
         // This write commits 200, so the 500 of the next call is ignored while its bytes are
         // still appended, giving "[][]".
         c.JSON(200, "[]");
         c.JSON(500, "[]");
       },
       200, "application/json; charset=utf-8", "[][]"},
      {"explicit content type wins",
       [](web::Context& c) {
         // JSON supplies its own Content-Type only when the handler has not set one.
         c.res.Header().Set("Content-Type", "text/csv");
         c.JSON(200, "1");
       },
       200, "text/csv", "1"},
      {"no body for 204", [](web::Context& c) { c.JSON(204, "{}"); }, 204,
       "application/json; charset=utf-8", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    web::Engine engine;
    engine.GET("/x", {tc.handler});
    auto request = MakeRequest("GET", "/x");
    web::Response r = engine.Serve(request);
    EXPECT_EQ(r.CommittedStatus(), tc.status);
    EXPECT_EQ(r.CommittedHeaders().Get("Content-Type"), tc.content_type);
    EXPECT_EQ(r.Body(), tc.body);
  }
}

TEST(CommitTest, HeadersChangedAfterTheCommitAreNotCommitted) {
  web::Engine engine;
  engine.GET("/x", {[](web::Context& c) {
               c.res.Header().Set("X-Before", "1");
               c.AbortWithStatus(400);
               c.res.Header().Set("X-After", "1");
             }});
  auto request = MakeRequest("GET", "/x");
  web::Response r = engine.Serve(request);
  // CommittedHeaders shows the headers as they stood at the commit, while Header gives the set
  // that handlers can still change. X-After is found only in the second, so anything that
  // describes the answer as sent has to read the first.
  EXPECT_TRUE(r.CommittedHeaders().Has("X-Before"));
  EXPECT_FALSE(r.CommittedHeaders().Has("X-After"));
  EXPECT_TRUE(r.Header().Has("X-After"));
}

TEST(EngineTest, AnExceptionNeverLeavesServe) {
  web::Engine engine;  // no recovery middleware installed
  engine.GET("/boom", {[](web::Context&) { throw std::runtime_error("boom"); }});
  engine.GET("/late", {[](web::Context& c) {
               // The head is committed before the throw, so the failure can no longer become a
               // 500: the 200 and its body stand, and only the report on stderr tells of it.
               c.JSON(200, "{}");
               // An int has no what() to print, which is why the report reads "unknown exception".
               throw 42;
             }});
  auto boom = MakeRequest("GET", "/boom");
  // The capture spans both Serve calls, so the two reports end up in one string.
  testing::internal::CaptureStderr();
  web::Response r = engine.Serve(boom);
  auto late = MakeRequest("GET", "/late");
  web::Response r2 = engine.Serve(late);
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.CommittedStatus(), 500);
  // The exception's text goes to stderr and stays out of the body.
  EXPECT_EQ(r.Body(), "");
  EXPECT_EQ(r2.CommittedStatus(), 200);
  EXPECT_EQ(r2.Body(), "{}");
  EXPECT_NE(report.find("panic recovered:\nboom\n"), std::string::npos);
  EXPECT_NE(report.find("panic recovered:\nunknown exception\n"), std::string::npos);
}

TEST(ContextTest, QueryValues) {
  // Each pair tries one rule. A plus sign and %21 decode to a space and an exclamation mark, and
  // keys are unescaped like values. A key without = has an empty value. A bad escape or a
  // semicolon drops that pair but not the ones after it. Of a repeated key the first value counts.
  auto request =
      MakeRequest("GET", "/x?q=a+b%21&empty=&flag&bad=%zz&semi=1;x=2&dup=1&dup=2&enc%20key=v");
  web::Response response;
  web::Context c(request, response);
  struct Case {
    const char* key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"q", "a b!"},          {"empty", ""}, {"flag", ""},     {"bad", std::nullopt},
      {"semi", std::nullopt}, {"dup", "1"},  {"enc key", "v"}, {"missing", std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.key);
    EXPECT_EQ(c.GetQuery(tc.key), tc.value);
  }
  // The default stands in for a missing key only; a key present with an empty value keeps that
  // value.
  EXPECT_EQ(c.DefaultQuery("missing", "10"), "10");
  EXPECT_EQ(c.DefaultQuery("empty", "10"), "");
}

// The address the access log shows: what the forwarding headers claim.
TEST(ClientAddressTest, ClaimedByTheForwardingHeaders) {
  struct Case {
    const char* forwarded_for;
    const char* real_ip;
    const char* remote;
    const char* client;
  };
  const Case cases[] = {
      {"", "", "10.0.0.9", "10.0.0.9"},
      {"203.0.113.7", "", "10.0.0.9", "203.0.113.7"},
      {" 203.0.113.7 , 10.0.0.1", "", "10.0.0.9", "203.0.113.7"},
      {"2001:db8::1, 10.0.0.1", "", "10.0.0.9", "2001:db8::1"},
      {"unknown, 10.0.0.1", "198.51.100.2", "10.0.0.9", "198.51.100.2"},
      {"203.0.113.7, garbage", "", "10.0.0.9", "10.0.0.9"},
      {"", "not-an-ip", "10.0.0.9", "10.0.0.9"},
      {"203.0.113.7", "", "", ""},  // no usable peer address
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.forwarded_for);
    web::Request request = MakeRequest("GET", "/");
    // An empty string in the table means the header is not sent at all, which differs from sending
    // it empty.
    if (*tc.forwarded_for) request.headers.Add("X-Forwarded-For", tc.forwarded_for);
    if (*tc.real_ip) request.headers.Add("X-Real-IP", tc.real_ip);
    request.remote_addr = tc.remote;
    EXPECT_EQ(web::ClaimedClientAddress(request), tc.client);
  }
}

// The address a login is counted against: only a trusted proxy's last
// X-Forwarded-For entry replaces the peer.
TEST(ClientAddressTest, TrustsOnlyTheLastEntryAddedByATrustedProxy) {
  // A peer outside this list has its headers ignored, so a caller cannot choose the address it is
  // counted against. When the last entry from a trusted proxy is empty or unreadable, the proxy's
  // own address is used and not an earlier entry, since the client may have sent that one itself.
  const std::vector<std::string> trusted = {"10.0.0.9", "2001:db8::9"};
  struct Case {
    const char* name;
    const char* remote;
    std::vector<const char*> forwarded_for;  // one header line each
    const char* client;
  } const cases[] = {
      {"untrusted peer, no header", "192.0.2.1", {}, "192.0.2.1"},
      {"untrusted peer forging a client", "192.0.2.1", {"203.0.113.7"}, "192.0.2.1"},
      {"IPv4-mapped peer", "::ffff:192.0.2.1", {"203.0.113.7"}, "192.0.2.1"},
      {"trusted proxy, no header", "10.0.0.9", {}, "10.0.0.9"},
      {"trusted proxy", "10.0.0.9", {"203.0.113.7"}, "203.0.113.7"},
      {"trusted proxy behind a forged first entry", "10.0.0.9", {"198.51.100.1, 203.0.113.7"}, "203.0.113.7"},
      {"trusted proxy, later header line", "10.0.0.9", {"198.51.100.1", " 203.0.113.7 "}, "203.0.113.7"},
      {"trusted proxy, IPv6 client in long form", "10.0.0.9", {"2001:DB8:0:0:0:0:0:7"}, "2001:db8::7"},
      {"trusted IPv6 proxy", "2001:db8::9", {"203.0.113.7"}, "203.0.113.7"},
      {"trusted proxy, unreadable last entry", "10.0.0.9", {"203.0.113.7, unknown"}, "10.0.0.9"},
      {"trusted proxy, empty last entry", "10.0.0.9", {"203.0.113.7,"}, "10.0.0.9"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    web::Request request = MakeRequest("POST", "/auth/login");
    request.remote_addr = tc.remote;
    for (const char* line : tc.forwarded_for) request.headers.Add("X-Forwarded-For", line);
    EXPECT_EQ(web::TrustedClientAddress(request, trusted), tc.client);
  }
}

TEST(ContextTest, ValuesAreReplacedByKey) {
  auto request = MakeRequest("GET", "/");
  web::Response response;
  web::Context c(request, response);
  // A key that was not set gives nullopt, which a caller can tell from an empty value.
  EXPECT_EQ(c.Get("sub"), std::nullopt);
  c.Set("sub", "a");
  c.Set("token", "t");
  // Replaces the first value and leaves the token set in between untouched.
  c.Set("sub", "b");
  EXPECT_EQ(c.Get("sub"), "b");
  EXPECT_EQ(c.Get("token"), "t");
}

}  // namespace
