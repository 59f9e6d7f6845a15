// A whole session, failures included, leaves no token, password or signing
// key on the service's standard output or standard error.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/jwt/jwt.hpp"
#include "tests/support/support.hpp"

namespace reliability {
namespace {

using support::Authed;
using support::Request;
using support::Response;

constexpr const char* kDb = "quiz_reliability_secrets";
const std::string kPassword = "Hunter2-Secret-Pass-4471";
const std::string kWrongPassword = "Wrong-Guess-Pass-9902";

std::string Body(const std::string& username, const std::string& password) {
  return boost::json::serialize(boost::json::object{{"username", username}, {"password", password}});
}

TEST(Secrets, NoTokenPasswordOrKeyReachesTheConsole) {
  auto service = std::make_unique<support::Service>(support::Service::Defaults(kDb));
  std::set<std::string> tokens;
  // Takes the field names as arguments because register and login answer with "refresh_token" but
  // a refresh answers with "refreshToken". A failed ASSERT leaves only this lambda, and the test
  // itself goes on.
  const auto keep = [&](const Response& res, const char* access, const char* refresh) {
    ASSERT_EQ(res.status, 200) << res.body;
    auto doc = res.Json().as_object();
    tokens.insert(std::string(doc[access].as_string()));
    tokens.insert(std::string(doc[refresh].as_string()));
  };

  Response registered =
      Request("POST", "/auth/register", {}, boost::json::serialize(boost::json::object{
                                                {"username", "keeper"}, {"password", kPassword}, {"name", "Keeper"}}));
  keep(registered, "token", "refresh_token");
  const std::string id(registered.Json().at("user").at("id").as_string());
  // A refused registration still carries the real password in its body, so the failure path is
  // covered by the search as well.
  EXPECT_EQ(Request("POST", "/auth/register", {}, Body("keeper", kPassword)).status, 400);

  Response login = Request("POST", "/auth/login", {}, Body("keeper", kPassword));
  keep(login, "token", "refresh_token");
  const std::string access(login.Json().at("token").as_string());
  const std::string refresh(login.Json().at("refresh_token").as_string());
  EXPECT_EQ(Request("POST", "/auth/login", {}, Body("keeper", kWrongPassword)).status, 400);
  EXPECT_EQ(Request("POST", "/auth/login", {}, Body("nobody", kWrongPassword)).status, 400);

  Response refreshed = Request("POST", "/token/refresh", {}, R"({"refresh_token":")" + refresh + R"("})");
  keep(refreshed, "token", "refreshToken");
  // An access token offered as a refresh token must be refused, which puts a valid token through
  // the error path.
  EXPECT_EQ(Request("POST", "/token/refresh", {}, R"({"refresh_token":")" + access + R"("})").status, 400);

  // Guarded reads, refused paging and bad tokens.
  EXPECT_EQ(Authed(access, "GET", "/user").status, 200);
  EXPECT_EQ(Authed(access, "GET", "/user/" + id).status, 200);
  EXPECT_EQ(Authed(access, "GET", "/program?q=x").status, 200);
  EXPECT_EQ(Authed(access, "GET", "/program?limit=0").status, 400);
  // Well formed and made out for the real user, but signed with a different key, so the signature
  // is what has to fail.
  const std::string forged = jwt::Sign("another-signing-key-0123456789abc", id, 4102444800);
  // Keeps the header and claims of a real token and replaces the last two characters of its
  // signature.
  const std::string tampered = access.substr(0, access.size() - 2) + "xy";
  // Refused tokens are searched for too, since an error message could quote the token it rejects.
  tokens.insert(forged);
  tokens.insert(tampered);
  EXPECT_EQ(Authed(forged, "GET", "/user").status, 401);
  EXPECT_EQ(Authed(tampered, "GET", "/user").status, 401);
  EXPECT_EQ(Request("GET", "/user", {{"Authorization", "Bearer"}}).status, 401);

  // The service is stopped before its output is read, so that the text also covers what it writes
  // while shutting down.
  service->Stop();
  const std::string out = service->Stdout(), err = service->Stderr();
  // The session did leave its traces in the access log.
  ASSERT_NE(out.find("\"/auth/login\""), std::string::npos) << out;

  // The two streams are joined so that each search below covers both.
  const std::string console = out + err;
  EXPECT_EQ(console.find(support::kTestKey), std::string::npos);
  EXPECT_EQ(console.find(kPassword), std::string::npos);
  EXPECT_EQ(console.find(kWrongPassword), std::string::npos);
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token);
    EXPECT_EQ(console.find(token), std::string::npos);
    // Nor its claims or signature segment alone.
    const size_t dot = token.find('.');
    // A token has three parts divided by dots, and the middle one is cut out here. For
    // "hh.cccc.ss" the dots are at 2 and 7, so 7 - 2 - 1 = 4 characters are taken from position 3.
    // The next check takes what follows the last dot.
    EXPECT_EQ(console.find(token.substr(dot + 1, token.rfind('.') - dot - 1)), std::string::npos);
    EXPECT_EQ(console.find(token.substr(token.rfind('.') + 1)), std::string::npos);
  }
  // Pairs issued within one second are identical, so at least one real pair and the two bad tokens.
  EXPECT_GE(tokens.size(), 4u);
}

}  // namespace
}  // namespace reliability
