// Registration, login and the refresh exchange against the real binary.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/jwt/jwt.hpp"
#include "tests/support/support.hpp"
#include "tests/support/token_builder.hpp"

namespace {

using support::Request;
using support::Response;
using support::TestDb;

constexpr const char* kDb = "quiz_accounts";
constexpr std::string_view kJson = "application/json; charset=utf-8";
// Expected when the refresh token is absent, empty or null; RefreshRefusals uses it for all three.
const std::string kRequired =
    "Key: 'RefreshTokenRequest.RefreshToken' Error:Field validation for 'RefreshToken' failed on "
    "the 'required' tag";

// Whole seconds, the unit of the exp claim. Tests read it before and after a request to bracket an
// expiry the server computed in between.
long long Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Response Post(const std::string& path, const std::string& body) {
  return Request("POST", path, {{"Content-Type", "application/json"}}, body);
}

// An empty name leaves the member out altogether instead of sending an empty string.
std::string Body(const std::string& username, const std::string& password,
                 const std::string& name = "") {
  boost::json::object o{{"username", username}, {"password", password}};
  if (!name.empty()) o["name"] = name;
  return boost::json::serialize(o);
}

// Boost.JSON objects keep the order in which members were read, so comparing this list checks the
// order on the wire as well as the names.
std::vector<std::string> Keys(const boost::json::object& o) {
  std::vector<std::string> keys;
  for (const auto& member : o) keys.emplace_back(member.key());
  return keys;
}

// The number comes back as text, so tests compare it with strings such as "1" and use std::stoi
// where they need arithmetic.
std::string Count(const std::string& sql) { return TestDb::Scalar(kDb, sql); }

// Builds an SQL string literal by doubling each single quote: O'Brien becomes 'O''Brien'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char ch : text) out += ch == '\'' ? std::string("''") : std::string(1, ch);
  return out + "'";
}

// One service and one database serve the whole suite, so rows left by one test are visible to the
// next. Each test therefore registers user names of its own, and those that count whole tables
// compare with a count taken earlier in the same test.
class Accounts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = std::make_unique<support::Service>(support::Service::Defaults(kDb));
  }
  static void TearDownTestSuite() {
    // The pointer is still null if set-up threw before the assignment. The output has to be read
    // before the reset below destroys the service.
    if (service_) {
      // Secrets never reach the console.
      const std::string out = service_->Stdout() + service_->Stderr();
      EXPECT_EQ(out.find(support::kTestKey), std::string::npos);
      // The password alice registers with in the first test.
      EXPECT_EQ(out.find("correct horse"), std::string::npos);
      EXPECT_EQ(out.find("eyJhbGci"), std::string::npos);
    }
    service_.reset();
  }
  static std::unique_ptr<support::Service> service_;
};
std::unique_ptr<support::Service> Accounts::service_;

TEST_F(Accounts, RegisterAnswersTheAccountAndAStoredPair) {
  const long long before = Now();
  Response res = Post("/auth/register", Body("alice", "correct horse", "Alice <A&B>"));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Header("Content-Type"), kJson);
  EXPECT_TRUE(res.body.find(R"("name":"Alice \u003cA\u0026B\u003e")") != std::string::npos)
      << res.body;

  auto doc = res.Json().as_object();
  EXPECT_EQ(Keys(doc), (std::vector<std::string>{"refresh_token", "token", "user"}));
  auto user = doc["user"].as_object();
  EXPECT_EQ(Keys(user), (std::vector<std::string>{"id", "username", "name", "score"}));
  const std::string id(user["id"].as_string());
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(user["username"], "alice");
  EXPECT_EQ(user["name"], "Alice <A&B>");
  EXPECT_EQ(user["score"], 0);

  const std::string token(doc["token"].as_string()), refresh(doc["refresh_token"].as_string());
  auto access = jwt::Verify(token, support::kTestKey);
  auto renewal = jwt::Verify(refresh, support::kTestKey);
  ASSERT_TRUE(access && renewal);
  EXPECT_EQ(access->claims.sub, id);
  // The claim names are compared as a whole list, so an added claim fails here as much as a
  // missing one.
  EXPECT_EQ(access->claims.names, (std::vector<std::string>{"authorized", "exp", "sub"}));
  const long long exp = static_cast<long long>(access->claims.exp.value());
  const long long refresh_exp = static_cast<long long>(renewal->claims.exp.value());
  // The access token lives 2,592,000 seconds, which is 30 days, and the refresh token 7,776,000,
  // which is 90. The server read its clock somewhere between before and the second Now(), so each
  // expiry must fall between those two readings plus the lifetime.
  EXPECT_GE(exp, before + 2'592'000);
  EXPECT_LE(exp, Now() + 2'592'000);
  EXPECT_GE(refresh_exp, before + 7'776'000);
  EXPECT_LE(refresh_exp, Now() + 7'776'000);

  // The prefix of a bcrypt hash with cost 10: the column holds a hash, not the password.
  EXPECT_TRUE(TestDb::Scalar(kDb, "SELECT password FROM user WHERE id=" + Quoted(id))
                  .starts_with("$2a$10$"));
  // All conditions sit in one query, so a single row must hold both tokens, and its expiry columns
  // must equal the exp claims signed into them.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM token WHERE user_id=" + Quoted(id) +
                  " AND token=" + Quoted(token) + " AND refresh_token=" + Quoted(refresh) +
                  " AND expires=" + std::to_string(exp) +
                  " AND refresh_expires=" + std::to_string(refresh_exp)),
            "1");
}

TEST_F(Accounts, DuplicateNameIsRefusedWithoutANewTokenRow) {
  support::Register("dup-user");
  // Counted after the first registration, so only the refused one could still change the number.
  const std::string tokens = Count("SELECT COUNT(*) FROM token");
  Response res = Post("/auth/register", Body("dup-user", "another"));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, R"({"error":"fail to create user"})");
  EXPECT_EQ(res.Header("Content-Type"), kJson);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM token"), tokens);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM user WHERE username='dup-user'"), "1");
}

// Missing members are read as empty strings, so the first {} creates a user whose name is "". The
// second then fails as a duplicate of that name, not as an invalid body.
TEST_F(Accounts, EmptyObjectRegistersOnceAndLogsIn) {
  Response first = Post("/auth/register", "{}");
  ASSERT_EQ(first.status, 200) << first.body;
  auto user = first.Json().as_object()["user"].as_object();
  EXPECT_EQ(user["username"], "");
  EXPECT_EQ(user["name"], "");

  Response second = Post("/auth/register", "{}");
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.body, R"({"error":"fail to create user"})");

  // {} and a top-level null both leave every member empty.
  for (const char* body : {"{}", "null", R"({"username":null,"password":null})"}) {
    Response login = Post("/auth/login", body);
    EXPECT_EQ(login.status, 200) << body << " " << login.body;
    // The same id shows that each form of the body reached the account created above.
    EXPECT_EQ(login.Json().as_object()["user"].as_object()["id"], user["id"]) << body;
  }
}

// Bcrypt takes in no more than 72 bytes of a password. The test stands on both sides of that
// limit: 72 bytes register and log in, 73 are refused and leave no user row.
TEST_F(Accounts, PasswordsUpTo72BytesOnly) {
  const std::string p72(72, 'x');
  ASSERT_EQ(Post("/auth/register", Body("long-72", p72)).status, 200);
  EXPECT_EQ(Post("/auth/login", Body("long-72", p72)).status, 200);

  Response refused = Post("/auth/register", Body("long-73", p72 + "y"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"fail to hash password"})");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM user WHERE username='long-73'"), "0");

  // A longer password is not cut down to match the hash of its first 72 bytes.
  Response longer = Post("/auth/login", Body("long-72", p72 + "y"));
  EXPECT_EQ(longer.status, 400);
  EXPECT_EQ(longer.body, R"({"error":"invalid user or password"})");
}

// An unknown name and a wrong password must give the same status, type and body, or the answer
// would tell a caller which names exist. The wrong password differs from the right one only in the
// case of its last letter.
TEST_F(Accounts, LoginRefusalsLookTheSame) {
  support::Register("bob", "bob-secret");
  struct Case {
    std::string name, body;
  };
  const Case cases[] = {{"wrong password", Body("bob", "bob-secreT")},
                        {"unknown user", Body("nobody", "bob-secret")},
                        {"empty password", Body("bob", "")}};
  for (const auto& c : cases) {
    Response res = Post("/auth/login", c.body);
    EXPECT_EQ(res.status, 400) << c.name;
    EXPECT_EQ(res.body, R"({"error":"invalid user or password"})") << c.name;
    EXPECT_EQ(res.Header("Content-Type"), kJson) << c.name;
  }
  // Each successful login adds one row; earlier pairs stay.
  const std::string before = Count("SELECT COUNT(*) FROM token");
  ASSERT_EQ(Post("/auth/login", Body("bob", "bob-secret")).status, 200);
  ASSERT_EQ(Post("/auth/login", Body("bob", "bob-secret")).status, 200);
  EXPECT_EQ(std::stoi(Count("SELECT COUNT(*) FROM token")), std::stoi(before) + 2);
}

// Eight bodies go to two routes: empty, not JSON, cut off, of the wrong top-level type or with a
// member of the wrong type. The answer is labelled plain text although its body is JSON, unlike
// the other refusals here. A top-level null is not in the list because
// EmptyObjectRegistersOnceAndLogsIn expects it to be accepted.
TEST_F(Accounts, UndecodableBodiesAnswerBadRequestAsPlainText) {
  const std::string users = Count("SELECT COUNT(*) FROM user");
  const char* bodies[] = {"",    "not json",  R"({"username":5})",  R"({"password":true})",
                          "[1]", R"("text")", R"({"username":"x")", R"({"password":{"a":1}})"};
  for (const char* path : {"/auth/register", "/auth/login"}) {
    for (const char* body : bodies) {
      Response res = Post(path, body);
      EXPECT_EQ(res.status, 400) << path << " " << body;
      EXPECT_EQ(res.body, R"({"error":"bad request"})") << path << " " << body;
      EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8") << path << " " << body;
    }
  }
  // None of the 16 requests may have created a user.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM user"), users);
  // Only the first JSON value is read.
  EXPECT_EQ(Post("/auth/register", Body("trailing", "pw") + " garbage").status, 200);
}

// Eight threads race for one name, so a check made before the insert would not be enough to keep
// them apart. One must get 200 and the other seven the duplicate error.
TEST_F(Accounts, ConcurrentRegistrationsOfOneNameLetExactlyOneIn) {
  constexpr int kClients = 8;
  std::atomic<int> ok{0}, refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      Response res = Post("/auth/register", Body("racer", "pw"));
      if (res.status == 200) ++ok;
      // Only the expected refusal is counted, so any other error leaves the total short of
      // kClients - 1 and fails the test.
      if (res.status == 400 && res.body == R"({"error":"fail to create user"})") ++refused;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(refused.load(), kClients - 1);
  const std::string id = TestDb::Scalar(kDb, "SELECT id FROM user WHERE username='racer'");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM token WHERE user_id=" + Quoted(id)), "1");
}

TEST_F(Accounts, RefreshRewritesTheRowInPlace) {
  support::Account a = support::Register("carol");
  const std::string row = TestDb::Scalar(kDb, "SELECT id FROM token WHERE user_id=" + Quoted(a.id));
  // A refresh token of our own making (another exp), so the new pair surely differs.
  const std::string planted = jwt::Sign(support::kTestKey, a.id, Now() + 1000);
  // The planted token goes straight into the row because the exchange looks for a refresh token
  // that is both validly signed and stored.
  TestDb::Exec(kDb,
               "UPDATE token SET refresh_token=" + Quoted(planted) + " WHERE id=" + Quoted(row));

  const long long before = Now();
  Response res = Post("/token/refresh",
                      boost::json::serialize(boost::json::object{{"refresh_token", planted}}));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Header("Content-Type"), kJson);
  auto doc = res.Json().as_object();
  // This route names its members in camel case, while registration answers with refresh_token.
  EXPECT_EQ(Keys(doc),
            (std::vector<std::string>{"token", "refreshToken", "expires", "refreshExpires"}));
  const long long expires = doc["expires"].as_int64(),
                  refresh_expires = doc["refreshExpires"].as_int64();
  EXPECT_GE(expires, before + 2'592'000);
  EXPECT_LE(expires, Now() + 2'592'000);
  // The lifetimes of 90 and 30 days differ by 60 days, or 5,184,000 seconds. One second of slack
  // allows for a clock tick between the two.
  EXPECT_NEAR(refresh_expires - expires, 5'184'000, 1);

  const std::string token(doc["token"].as_string()), refresh(doc["refreshToken"].as_string());
  // Matching the old row id shows that the row was updated; the count after it shows that no
  // second row was added beside it.
  EXPECT_EQ(
      Count("SELECT COUNT(*) FROM token WHERE id=" + Quoted(row) + " AND user_id=" + Quoted(a.id) +
            " AND token=" + Quoted(token) + " AND refresh_token=" + Quoted(refresh) +
            " AND expires=" + std::to_string(expires) +
            " AND refresh_expires=" + std::to_string(refresh_expires)),
      "1");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM token WHERE user_id=" + Quoted(a.id)), "1");

  // The guard takes either token of a pair, also one whose row was rewritten.
  for (const std::string& bearer : {a.token, a.refresh_token, token, refresh}) {
    EXPECT_EQ(support::Authed(bearer, "GET", "/user/" + a.id).status, 200);
  }

  // The exchanged token no longer matches its row; the new one does.
  Response again = Post("/token/refresh",
                        boost::json::serialize(boost::json::object{{"refresh_token", planted}}));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, R"({"error":"wrong token"})");
  EXPECT_EQ(Post("/token/refresh",
                 boost::json::serialize(boost::json::object{{"refresh_token", refresh}}))
                .status,
            200);
}

// Each case is meant to fail at one step of the exchange: reading the body, requiring the member,
// verifying the token or finding its row. The access token is correctly signed and unexpired, so
// it gets as far as the lookup and is "wrong token" there.
TEST_F(Accounts, RefreshRefusals) {
  support::Account a = support::Register("dave");
  auto with = [](const std::string& token) {
    return boost::json::serialize(boost::json::object{{"refresh_token", token}});
  };
  struct Case {
    std::string name, body, error;
  };
  const Case cases[] = {
      {"empty body", "", "EOF"},
      {"cut off", R"({"refresh_token":"abc)", "unexpected EOF"},
      {"empty object", "{}", kRequired},
      {"empty token", R"({"refresh_token":""})", kRequired},
      {"null token", R"({"refresh_token":null})", kRequired},
      {"access token", with(a.token), "wrong token"},
      {"expired", with(jwt::Sign(support::kTestKey, a.id, Now() - 5)),
       "token has invalid claims: token is expired"},
      {"other key", with(jwt::Sign("another-signing-key-0123456789abc", a.id, Now() + 99)),
       "token signature is invalid: signature is invalid"},
      {"bearer prefix", with("Bearer " + a.refresh_token),
       "token is malformed: tokenstring should not contain 'bearer '"},
      {"not a token", with("abc"),
       "token is malformed: token contains an invalid number of segments"},
      {"unknown subject", with(jwt::Sign(support::kTestKey, "no-such-user", Now() + 99)),
       "wrong token"},
  };
  for (const auto& c : cases) {
    Response res = Post("/token/refresh", c.body);
    EXPECT_EQ(res.status, 400) << c.name;
    EXPECT_EQ(res.Header("Content-Type"), kJson) << c.name;
    // Serializing the expected object gives the message the same JSON escaping as an answer would
    // have.
    EXPECT_EQ(res.body, boost::json::serialize(boost::json::object{{"error", c.error}})) << c.name;
  }
  // Malformed bodies answer with the JSON reader's own message.
  for (const char* body : {R"({"refresh_token":5})", "[1]", "nope"}) {
    Response res = Post("/token/refresh", body);
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_EQ(res.Header("Content-Type"), kJson) << body;
    auto error = res.Json().as_object()["error"];
    // Only a non-empty string is required, so the test does not depend on the reader's wording.
    EXPECT_TRUE(error.is_string() && !error.as_string().empty()) << body;
  }
  // The row still holds the pair issued at registration.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM token WHERE user_id=" + Quoted(a.id) +
                  " AND refresh_token=" + Quoted(a.refresh_token)),
            "1");
  // The log is read from another process and may lag behind the answer, hence the wait of up to
  // five seconds.
  EXPECT_TRUE(service_->WaitForOutput(
      "refresh token is not valid\nerror token has invalid claims: token is expired\n",
      std::chrono::seconds(5)));
  // The two spaces before "valid" are part of the expected text.
  EXPECT_TRUE(service_->WaitForOutput("refresh token is  valid\n", std::chrono::seconds(5)));
}

TEST_F(Accounts, RefreshWithANonTextSubjectMatchesNoRow) {
  // A correctly signed refresh token whose subject is the number 7, and rows
  // holding exactly that token for the user ids "7" and "" (what a number read
  // as text, or a missing subject, would look up): a number names no user.
  const std::string token =
      testtokens::Make(testtokens::kHS256, R"({"exp":)" + std::to_string(Now() + 99) + R"(,"sub":7})",
                       EVP_sha256(), support::kTestKey);
  TestDb::Exec(kDb, "INSERT INTO token (id, user_id, refresh_token) VALUES ('numeric-sub', '7', " + Quoted(token) +
                        "), ('numeric-sub-empty', '', " + Quoted(token) + ")");
  Response res = Post("/token/refresh", boost::json::serialize(boost::json::object{{"refresh_token", token}}));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, R"({"error":"wrong token"})");
  // Both planted rows must still hold the token, so the refused exchange rewrote neither.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM token WHERE id LIKE 'numeric-sub%' AND refresh_token=" + Quoted(token)), "2");
}

}  // namespace
