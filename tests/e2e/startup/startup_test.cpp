// Start-up of the real binary: settings, fatal lines, exit statuses, the access log.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/support.hpp"

namespace {

using namespace std::chrono_literals;
using support::Listener;
using support::Service;
using support::ServiceOptions;

// regex_match must consume the whole text and "." does not match a newline, so standard error has
// to hold exactly one line. A second message, or a missing final newline, fails the match.
const std::regex kFatalLine(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .+\n$)");

// While a test holds :3030, a service that tries to listen ends with
// "address already in use" instead of the failure under test.
constexpr const char* kListenFailure = "address already in use";

TEST(Startup, MissingOrShortKeyEndsWithStatusOneBeforeTheDatabase) {
  for (const char* key : {"", "short-key"}) {
    SCOPED_TRACE(key);
    // The DSN points at this listener, so any attempt to reach the database shows up as a
    // connection. That is how the test proves the key is checked first.
    Listener fake_db;
    Listener held(3030, INADDR_ANY);
    ServiceOptions options;
    options.wait_ready = false;
    options.env["DATABASE_DSN"] =
        "tavolen@tcp(127.0.0.1:" + std::to_string(fake_db.port) + ")/tavolen_quiz?charset=utf8";
    if (*key) options.env["TOKEN_SIGNING_KEY"] = key;
    Service service(options);
    EXPECT_EQ(service.Wait(10s), 1);
    EXPECT_TRUE(std::regex_match(service.Stderr(), kFatalLine)) << service.Stderr();
    EXPECT_NE(service.Stderr().find("TOKEN_SIGNING_KEY"), std::string::npos);
    EXPECT_FALSE(fake_db.SomeoneConnected());
    // A taken port also ends with status 1 and a line of this shape, so those two checks cannot
    // tell the causes apart. This one rules out a service that got as far as listening.
    EXPECT_EQ(service.Stderr().find(kListenFailure), std::string::npos) << service.Stderr();
  }
}

TEST(Startup, UnreadableThrottleSettingsEndWithStatusOneBeforeTheDatabase) {
  const std::pair<const char*, const char*> cases[] = {
      {"TRUSTED_PROXIES", "10.0.0.1, proxy.internal"},
      {"LOGIN_FAILURES_PER_NAME", "0"},
      {"LOGIN_FAILURES_PER_ADDRESS", "-5"},
      {"LOGIN_FAILURE_WINDOW", "10m"},
      {"PASSWORD_HASH_QUEUE", "many"},
      {"LIST_SCALE", "yes"},
      {"LOG_FORMAT", "JSON"},
  };
  // The options are built anew on each pass, so a single bad setting is in play and the name found
  // on standard error belongs to it.
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    Listener fake_db;
    ServiceOptions options;
    options.wait_ready = false;
    options.env["DATABASE_DSN"] =
        "tavolen@tcp(127.0.0.1:" + std::to_string(fake_db.port) + ")/tavolen_quiz?charset=utf8";
    // The key has to be acceptable here, or the start would end on TOKEN_SIGNING_KEY before it
    // showed anything about the setting under test.
    options.env["TOKEN_SIGNING_KEY"] = support::kTestKey;
    options.env[name] = value;
    Service service(options);
    EXPECT_EQ(service.Wait(10s), 1);
    EXPECT_TRUE(std::regex_match(service.Stderr(), kFatalLine)) << service.Stderr();
    EXPECT_NE(service.Stderr().find(name), std::string::npos) << service.Stderr();
    EXPECT_FALSE(fake_db.SomeoneConnected());
  }
}

TEST(Startup, UnreachableDatabaseEndsWithStatusTwoAndNoListener) {
  Listener closed;  // take a free port, then close it so nothing answers there
  unsigned port = closed.port;
  ::close(closed.fd);
  // The number in closed.fd was released by the close and could be handed out again for another
  // file. A new socket gives the Listener a descriptor of its own; it is neither bound nor
  // listening, so the port keeps refusing.
  closed.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  Listener held(3030, INADDR_ANY);

  ServiceOptions options;
  options.wait_ready = false;
  options.env["TOKEN_SIGNING_KEY"] = support::kTestKey;
  options.env["DATABASE_DSN"] = "tavolen@tcp(127.0.0.1:" + std::to_string(port) + ")/tavolen_quiz";
  Service service(options);
  // Status 2 sets a failed database apart from bad settings and a taken port, which both end with
  // 1.
  EXPECT_EQ(service.Wait(30s), 2);
  EXPECT_NE(service.Stdout().find("failed to initialize database, got error"), std::string::npos)
      << service.Stdout();
  EXPECT_FALSE(service.Stderr().empty());
  EXPECT_EQ(service.Stderr().find(kListenFailure), std::string::npos) << service.Stderr();
}

TEST(Startup, SecondInstanceOnTakenPortEndsWithStatusOne) {
  // This listener plays the first instance. The database in the options is usable, so the start
  // gets past it and fails on the port, with status 1 instead of 2.
  Listener taken(3030, INADDR_ANY);
  ServiceOptions options = Service::Defaults("quiz_startup_port");
  options.wait_ready = false;
  Service service(options);
  EXPECT_EQ(service.Wait(30s), 1);
  EXPECT_TRUE(std::regex_match(service.Stderr(), kFatalLine)) << service.Stderr();
  EXPECT_NE(service.Stderr().find(kListenFailure), std::string::npos) << service.Stderr();
}

TEST(Startup, ServesAndWritesOneAccessLogLinePerRequest) {
  Service service(Service::Defaults("quiz_startup_log"));
  // AutoMigrate prints this line, spelled this way. Finding it as soon as the constructor returns
  // shows that the migration ran before :3030 accepted.
  EXPECT_NE(service.Stdout().find("AugoMigrate\n"), std::string::npos);

  auto res = support::Request("GET", "/user?q=a%20b");
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(res.body, R"({"error":"unauthorized"})");
  // The response can arrive before the log line has been read from the service, so the test waits
  // for the quoted path before it matches the full line.
  ASSERT_TRUE(service.WaitForOutput("\"/user?q=a%20b\"", 5s));

  // The path is logged with its query as it was sent: %20 stays escaped.
  const std::regex line(
      R"(\[QUIZ\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| 401 \| +\S+ \| +127\.0\.0\.1 \| GET      "/user\?q=a%20b"\n)");
  EXPECT_TRUE(std::regex_search(service.Stdout(), line)) << service.Stdout();

  // An unknown path is logged too and answered by the engine.
  auto missing = support::Request("GET", "/nowhere");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found");
  EXPECT_TRUE(service.WaitForOutput("| 404 |", 5s));
}

TEST(Startup, EmptyLambdaTaskRootSelectsTheHttpMode) {
  ServiceOptions options = Service::Defaults("quiz_startup_mode");
  options.env["LAMBDA_TASK_ROOT"] = "";
  Service service(options);  // waits until :3030 accepts
  EXPECT_TRUE(support::PortOpen(3030));
}

TEST(Startup, PreflightFromAnAllowedOriginNeedsNoToken) {
  Service service(Service::Defaults("quiz_startup_cors"));
  auto res = support::Request("OPTIONS", "/program", {{"Origin", "http://localhost:3000"}});
  EXPECT_EQ(res.status, 204);
  EXPECT_EQ(res.Header("Access-Control-Allow-Origin"), "http://localhost:3000");
  EXPECT_EQ(res.Header("Access-Control-Allow-Methods"), "GET,POST,PUT,DELETE,PATCH");
  EXPECT_EQ(res.Header("Access-Control-Allow-Headers"), "Origin,Content-Length,Content-Type");
  EXPECT_EQ(res.Header("Access-Control-Max-Age"), "43200");
  // Vary is sent as three separate headers in this order, not as one joined value.
  EXPECT_EQ(res.HeaderValues("Vary"),
            (std::vector<std::string>{"Origin", "Access-Control-Request-Method", "Access-Control-Request-Headers"}));
  // This origin differs from the allowed one in letter case alone. The comparison is therefore
  // exact, and the request ends with 403 and an empty body.
  auto refused = support::Request("POST", "/auth/login", {{"Origin", "HTTP://LOCALHOST:3000"}}, "{}");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "");
}

}  // namespace
