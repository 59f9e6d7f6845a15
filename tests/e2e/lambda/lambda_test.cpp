// The real binary in the Lambda run mode, against a fake Runtime API.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <future>
#include <regex>

#include "platform/text/base64.hpp"
#include "tests/e2e/lambda/fake_runtime.hpp"
#include "tests/support/support.hpp"

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// An API Gateway proxy event. Entries of extra replace whole top-level keys and are not merged:
// passing "headers" drops the default Host header.
json::object Event(std::string method, std::string path, json::object extra = {}) {
  json::object event = {
      {"resource", "/{proxy+}"},
      {"path", path},
      {"httpMethod", method},
      {"headers", {{"Host", "abc.execute-api.eu-west-1.amazonaws.com"}}},
      {"requestContext",
       {{"requestId", "req"}, {"stage", "prod"}, {"identity", {{"sourceIp", "198.51.100.7"}}}}},
      {"body", nullptr},
      {"isBase64Encoded", false},
  };
  for (auto& [key, value] : extra) event[key] = value;
  return event;
}

// No readiness wait, because this mode opens no HTTP port; tests take the first poll as the sign
// that the service is up. An empty address leaves AWS_LAMBDA_RUNTIME_API out of these options, for
// the test of a missing runtime.
support::ServiceOptions LambdaOptions(const std::string& runtime_address) {
  support::ServiceOptions options = support::Service::Defaults("quiz_e2e_lambda");
  options.wait_ready = false;
  options.env["LAMBDA_TASK_ROOT"] = ::testing::TempDir();
  options.env["ADMIN_ADDR"] = "127.0.0.1:9464";  // ignored in this mode
  if (!runtime_address.empty()) options.env["AWS_LAMBDA_RUNTIME_API"] = runtime_address;
  return options;
}

// Yields a placeholder for other kinds of value, so that a comparison fails with a readable
// message instead of throwing.
std::string Str(const json::value& v) {
  return v.is_string() ? std::string(v.get_string()) : "<not text>";
}

// Used with regex_match on the whole of standard error. The dot does not match a newline, so
// exactly one timestamped line passes, and an extra line before or after it fails the test.
const std::regex kFatalLine(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .+\n$)");

// One service and one runtime serve all tests of this suite, so accounts made by one test remain
// for the others. Tests that stop the process or the runtime create their own pair instead.
class LambdaMode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The runtime comes first, since the service needs its address at start.
    runtime_ = new fake::Runtime();
    service_ = new support::Service(LambdaOptions(runtime_->Address()));
    if (!runtime_->WaitForPoll(60s)) {
      FAIL() << "no poll for an invocation; stderr: " << service_->Stderr()
             << " stdout: " << service_->Stdout();
    }
  }
  static void TearDownTestSuite() {
    // The service goes first: a service that loses its runtime while polling ends with a fatal
    // line and status 1.
    delete service_;
    delete runtime_;
  }

  // The proxy result of a successful invocation.
  static json::object Result(const json::object& event, const std::string& trace_id = "") {
    // Without an outcome the result is an empty object, so a caller's at() then throws, which also
    // fails the test. A failed outcome is recorded as a failure, but its body is still parsed.
    auto outcome = runtime_->Invoke(json::serialize(event), trace_id);
    if (!outcome) {
      ADD_FAILURE() << "no outcome; stderr: " << service_->Stderr();
      return {};
    }
    EXPECT_FALSE(outcome->failed) << outcome->body;
    return json::parse(outcome->body).as_object();
  }

  // The body of a proxy result is JSON text inside a JSON string, hence the second parse.
  static json::object BodyJson(const json::object& result) {
    return json::parse(result.at("body").as_string()).as_object();
  }

  // Static because GoogleTest builds a new fixture object for each test.
  static fake::Runtime* runtime_;
  static support::Service* service_;
};
fake::Runtime* LambdaMode::runtime_ = nullptr;
support::Service* LambdaMode::service_ = nullptr;

TEST_F(LambdaMode, PreflightComesBackWithMultiValueVary) {
  json::object r =
      Result(Event("OPTIONS", "/program", {{"headers", {{"Origin", "http://localhost:3000"}}}}));
  EXPECT_EQ(r.at("statusCode"), 204);
  const json::object& headers = r.at("headers").as_object();
  EXPECT_EQ(Str(headers.at("Access-Control-Allow-Origin")), "http://localhost:3000");
  EXPECT_EQ(Str(headers.at("Access-Control-Allow-Methods")), "GET,POST,PUT,DELETE,PATCH");
  EXPECT_EQ(Str(headers.at("Access-Control-Allow-Headers")), "Origin,Content-Length,Content-Type");
  EXPECT_EQ(Str(headers.at("Access-Control-Max-Age")), "43200");
  EXPECT_EQ(Str(headers.at("Content-Type")), "text/plain; charset=utf8");
  // A header with several values comes as an array in the other map, while the single ones above
  // are plain strings.
  EXPECT_EQ(
      r.at("multiValueHeaders").at("Vary"),
      (json::array{"Origin", "Access-Control-Request-Method", "Access-Control-Request-Headers"}));
  EXPECT_EQ(Str(r.at("body")), "");
  // For a text body the flag is left out, not set to false.
  EXPECT_FALSE(r.contains("isBase64Encoded"));
}

// Each bad event must be answered through the error path, and the ordinary request after it shows
// that the process is still serving. The two arrays are matched by index: the broken base64 body
// with the first message, the invalid escape %zz with the second.
TEST_F(LambdaMode, UndecodableEventFailsOnlyItsInvocation) {
  const json::object bad_events[] = {
      Event("POST", "/auth/login", {{"body", "not base64!"}, {"isBase64Encoded", true}}),
      Event("GET", "/program/%zz"),
  };
  const char* messages[] = {"decoding base64 body: ", "parsing path: "};
  for (size_t i = 0; i < std::size(bad_events); ++i) {
    auto outcome = runtime_->Invoke(json::serialize(bad_events[i]));
    ASSERT_TRUE(outcome) << service_->Stderr();
    EXPECT_TRUE(outcome->failed);
    json::object error = json::parse(outcome->body).as_object();
    EXPECT_TRUE(std::string(error.at("errorMessage").as_string()).starts_with(messages[i]))
        << outcome->body;
    EXPECT_FALSE(outcome->error_type.empty());
    EXPECT_EQ(Str(error.at("errorType")), outcome->error_type);

    json::object next = Result(Event("GET", "/no-such-route"));
    EXPECT_EQ(next.at("statusCode"), 404);
    EXPECT_EQ(Str(next.at("body")), "404 page not found");
  }
  // Truncated JSON, passed as raw text because serializing a value could not produce it.
  auto garbage = runtime_->Invoke("{\"httpMethod\":");
  ASSERT_TRUE(garbage);
  EXPECT_TRUE(garbage->failed);
}

TEST_F(LambdaMode, RegisterAndLoginThenUseTheTokenOnAGuardedRoute) {
  // The registration body arrives base64-encoded, as for a binary media type.
  json::object registered = Result(
      Event("POST", "/auth/register",
            {{"headers", {{"Content-Type", "application/json"}}},
             {"body", text::EncodeBase64(R"({"name":"Ada","username":"ada","password":"pw-12345"})",
                                         text::kBase64Standard)},
             {"isBase64Encoded", true}}));
  ASSERT_EQ(registered.at("statusCode"), 200) << registered.at("body");
  std::string id(BodyJson(registered).at("user").at("id").as_string());

  json::object login = Result(
      Event("POST", "/auth/login", {{"body", R"({"username":"ada","password":"pw-12345"})"}}));
  ASSERT_EQ(login.at("statusCode"), 200) << login.at("body");
  EXPECT_FALSE(login.contains("isBase64Encoded"));
  EXPECT_EQ(Str(login.at("headers").at("Content-Type")), "application/json; charset=utf-8");
  std::string token(BodyJson(login).at("token").as_string());

  // The same route without a token, so that the 200 below can be put down to the token.
  json::object unauthorized = Result(Event("GET", "/user/" + id));
  EXPECT_EQ(unauthorized.at("statusCode"), 401);

  // The token travels only in multiValueHeaders here and only in headers for the list request
  // below, so both maps are covered.
  json::object me =
      Result(Event("GET", "/user/" + id,
                   {{"multiValueHeaders", {{"Authorization", json::array{"Bearer " + token}}}}}));
  ASSERT_EQ(me.at("statusCode"), 200) << me.at("body");
  EXPECT_EQ(Str(BodyJson(me).at("username")), "ada");

  // Query parameters of the path and of both maps reach the handler, the maps replacing.
  json::object list =
      Result(Event("GET", "/user?page=9&limit=7",
                   {{"headers", {{"Authorization", "Bearer " + token}}},
                    {"queryStringParameters", {{"page", "1"}, {"q", "ada"}}},
                    {"multiValueQueryStringParameters", {{"limit", json::array{"1", "5"}}}}}));
  ASSERT_EQ(list.at("statusCode"), 200) << list.at("body");
  json::object envelope = BodyJson(list);
  // page was 9 in the path and 1 in the single-value map, so 1 wins. limit was 7 in the path and
  // ["1","5"] in the multi-value map, so the page size 1 is the first of the replacing values.
  EXPECT_EQ(envelope.at("page"), 1);
  EXPECT_EQ(envelope.at("pageSize"), 1);
  EXPECT_EQ(envelope.at("total"), 1);
  EXPECT_EQ(Str(envelope.at("data").as_array().at(0).at("username")), "ada");
}

TEST_F(LambdaMode, BinaryFileComesBackAsBase64) {
  json::object r = Result(Event("GET", "/swagger/favicon-16x16.png"));
  ASSERT_EQ(r.at("statusCode"), 200);
  EXPECT_EQ(Str(r.at("headers").at("Content-Type")), "image/png");
  EXPECT_EQ(r.at("isBase64Encoded"), true);
  auto png = text::DecodeBase64(r.at("body").as_string(), text::kBase64Standard);
  ASSERT_TRUE(png);
  // The PNG signature starts with byte 0x89, which cannot begin UTF-8 text, so such a body has to
  // travel encoded.
  EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
}

TEST_F(LambdaMode, ServesNoHttpListenerAndLogsEachRequest) {
  Result(Event("GET", "/no-such-route"), "Root=1-5759e988-bd862e3fe1be46a994272793");
  // LambdaOptions sets ADMIN_ADDR to port 9464 on purpose, so the second check shows that the
  // setting has no effect here.
  EXPECT_FALSE(support::PortOpen(3030));
  EXPECT_FALSE(support::PortOpen(9464));  // nor the admin listener
  // The log line may arrive after the answer, hence a wait and not a single look at the output.
  EXPECT_TRUE(service_->WaitForOutput("\"/no-such-route\"", 10s)) << service_->Stdout();
}

// The answer to a poll and the answer to a posted outcome each end their connection, so each of
// the three rounds makes the service connect anew more than once.
TEST(LambdaStart, ReconnectsWhenTheRuntimeClosesEachConnection) {
  fake::Runtime runtime(/*close_each=*/true);
  support::Service service(LambdaOptions(runtime.Address()));
  ASSERT_TRUE(runtime.WaitForPoll(60s)) << service.Stderr();
  for (int i = 0; i < 3; ++i) {
    auto outcome = runtime.Invoke(json::serialize(Event("GET", "/no-such-route")));
    ASSERT_TRUE(outcome) << service.Stderr();
    EXPECT_FALSE(outcome->failed);
    EXPECT_EQ(json::parse(outcome->body).at("statusCode"), 404);
  }
}

// Three ways to have no runtime: it goes away during a poll, nothing listens at its address, or
// the address is not set. Each must end the process with status 1 and a single line that names the
// cause.
TEST(LambdaStart, LostUnreachableOrMissingRuntimeEndsWithAFatalLine) {
  {
    fake::Runtime runtime;
    support::Service service(LambdaOptions(runtime.Address()));
    ASSERT_TRUE(runtime.WaitForPoll(60s)) << service.Stderr();
    runtime.Stop();
    EXPECT_EQ(service.Wait(30s), 1);
    EXPECT_TRUE(std::regex_match(service.Stderr(), kFatalLine)) << service.Stderr();
    EXPECT_NE(service.Stderr().find("runtime API"), std::string::npos) << service.Stderr();
  }
  {
    std::string address;
    {
      // Lives just long enough to obtain a port; once it is destroyed, nothing listens at the
      // address.
      fake::Runtime gone;
      address = gone.Address();
    }
    support::Service service(LambdaOptions(address));
    EXPECT_EQ(service.Wait(30s), 1);
    EXPECT_TRUE(std::regex_match(service.Stderr(), kFatalLine)) << service.Stderr();
    EXPECT_NE(service.Stderr().find("runtime API: connecting to " + address), std::string::npos)
        << service.Stderr();
  }
  {
    support::Service service(LambdaOptions(""));
    EXPECT_EQ(service.Wait(30s), 1);
    EXPECT_TRUE(std::regex_match(service.Stderr(), kFatalLine)) << service.Stderr();
    EXPECT_NE(service.Stderr().find("AWS_LAMBDA_RUNTIME_API"), std::string::npos)
        << service.Stderr();
    EXPECT_FALSE(support::PortOpen(3030));
  }
}

// The platform's SIGTERM: waiting for the next invocation the process ends at
// once; during an invocation it ends right after posting that invocation's answer.
TEST(LambdaStop, SigtermBetweenInvocationsEndsAtOnce) {
  fake::Runtime runtime;
  support::Service service(LambdaOptions(runtime.Address()));
  // The signal must find the process waiting in its poll, not still starting. The runtime queues
  // nothing, so the poll would never return by itself.
  ASSERT_TRUE(runtime.WaitForPoll(60s)) << service.Stderr();
  ASSERT_EQ(::kill(service.Pid(), SIGTERM), 0);
  EXPECT_EQ(service.Wait(5s), 0);
}

TEST(LambdaStop, SigtermDuringAnInvocationEndsRightAfterItsAnswer) {
  fake::Runtime runtime;
  support::Service service(LambdaOptions(runtime.Address()));
  ASSERT_TRUE(runtime.WaitForPoll(60s)) << service.Stderr();
  // Returns an empty object on failure; operator[] then gives null, and the status comparisons
  // fail without throwing.
  auto invoke = [&](std::string method, std::string path, std::string token, std::string body) {
    json::object headers = {{"Content-Type", "application/json"}};
    if (!token.empty()) headers["Authorization"] = "Bearer " + token;
    auto outcome = runtime.Invoke(json::serialize(Event(method, path, {{"headers", headers}, {"body", body}})));
    return outcome && !outcome->failed ? json::parse(outcome->body).as_object() : json::object{};
  };
  const char* program = R"({"course":"c","subject":"s","content":"x","tag":["t"],"status":"on","publish_at":"2024-05-01"})";
  json::object registered =
      invoke("POST", "/auth/register", "", R"({"name":"Stop","username":"stopper","password":"pw-12345"})");
  ASSERT_EQ(registered["statusCode"], 200) << service.Stderr();
  const std::string token(json::parse(registered["body"].as_string()).at("token").as_string());
  json::object created = invoke("POST", "/program", token, program);
  ASSERT_EQ(created["statusCode"], 200) << created["body"];
  const std::string id(json::parse(created["body"].as_string()).at("id").as_string());

  // The next invocation waits on a row lock of a transaction of the test's own.
  auto holder = std::make_unique<support::TestDbSession>("quiz_e2e_lambda");
  // The row lock lasts until this transaction ends, so the UPDATE made by the PUT below blocks for
  // as long as holder lives. That keeps the invocation in progress without relying on timing.
  holder->Run("START TRANSACTION");
  holder->Run("SELECT * FROM program WHERE id='" + id + "' FOR UPDATE");
  // On another thread, because Invoke blocks until the outcome is posted, and that needs holder to
  // be released by this one.
  auto held = std::async(std::launch::async, [&] { return invoke("PUT", "/program/" + id, token, program); });
  // Counts sessions whose current statement is the blocked UPDATE. The counting query does not
  // match itself, as its own text starts with SELECT.
  auto waiting = [] {
    return support::TestDb::Scalar("quiz_e2e_lambda",
                                   "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'UPDATE `program`%'");
  };
  // Looks every 10 ms for up to 20 s. Signalling before the UPDATE is waiting could hit the
  // process between invocations, which is the case of the previous test.
  for (const auto until = std::chrono::steady_clock::now() + 20s; waiting() != "1" && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(waiting(), "1") << "the invocation did not reach the database";

  ASSERT_EQ(::kill(service.Pid(), SIGTERM), 0);
  // No value means that the process was still running after 500 ms.
  EXPECT_FALSE(service.Wait(500ms).has_value()) << "ended during the invocation";
  // Must come before held.get(), which would otherwise wait for an answer that the lock holds
  // back.
  holder.reset();  // the transaction ends: the invocation completes
  EXPECT_EQ(held.get()["statusCode"], 200);
  EXPECT_EQ(service.Wait(10s), 0);
}

}  // namespace
