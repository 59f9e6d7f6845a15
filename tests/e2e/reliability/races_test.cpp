// Concurrent writers of one name, one token row and one program: every answer
// is one of the allowed ones and the row ends whole, as one writer left it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/jwt/jwt.hpp"
#include "tests/e2e/reliability/records.hpp"
#include "tests/support/support.hpp"

namespace reliability {
namespace {

using support::Response;

constexpr const char* kDb = "quiz_reliability_races";

std::string Scalar(const std::string& sql) { return support::TestDb::Scalar(kDb, sql); }

// Runs `body(i)` on `n` threads that start together.
template <typename F>
void Together(int n, F body) {
  // The latch holds each thread until all n have started, so that the bodies overlap as far as
  // possible instead of running one after another during thread creation.
  std::latch go(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      body(i);
    });
  // Joining here lets the callers' lambdas capture locals by reference and lets the callers read
  // the results without further locking.
  for (auto& t : threads) t.join();
}

class Races : public ::testing::Test {
 protected:
  // One service and one database serve all tests of the suite, so rows left by one test are still
  // there for the next. Each test therefore registers usernames of its own.
  static void SetUpTestSuite() {
    auto options = support::Service::Defaults(kDb);
    options.env["TZ"] = "UTC";
    service_ = std::make_unique<support::Service>(options);
  }
  // Destroys the service when the suite ends instead of leaving it to the destruction of static
  // objects at exit.
  static void TearDownTestSuite() { service_.reset(); }
  static std::unique_ptr<support::Service> service_;
};
std::unique_ptr<support::Service> Races::service_;

TEST_F(Races, ConcurrentRegistrationsOfOneNameLetExactlyOneIn) {
  constexpr int kNames = 3, kRacers = 12;
  for (int name = 0; name < kNames; ++name) {
    const std::string username = "racer-" + std::to_string(name);
    std::atomic<int> winner{-1}, refused{0}, other{0};
    Together(kRacers, [&](int i) {
      boost::json::object body{{"username", username},
                               {"password", "pass-" + std::to_string(i)},
                               {"name", "Racer " + std::to_string(i)}};
      Response res = support::Request("POST", "/auth/register", {}, boost::json::serialize(body));
      if (res.status == 200) {
        // The exchange succeeds only while winner is still -1, so a second 200 for the same name
        // lands in other. The expected value is a fresh local each time because a failed exchange
        // overwrites it.
        int none = -1;
        if (!winner.compare_exchange_strong(none, i)) ++other;
      } else if (res.status == 400 && res.body == R"({"error":"fail to create user"})") {
        ++refused;
      } else {
        ++other;
      }
    });
    SCOPED_TRACE(username);
    // Fatal, because the checks below build the expected name and password from the winner's
    // number, and -1 belongs to no racer.
    ASSERT_GE(winner.load(), 0);
    EXPECT_EQ(refused.load(), kRacers - 1);
    EXPECT_EQ(other.load(), 0);
    const std::string w = std::to_string(winner.load());
    // The one row is the winner's, whole, with its one token row.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM user WHERE username='" + username + "'"), "1");
    EXPECT_EQ(Scalar("SELECT name FROM user WHERE username='" + username + "'"), "Racer " + w);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM token t JOIN user u ON t.user_id=u.id WHERE u.username='" + username + "'"),
              "1");
    const auto login = [&](const std::string& password) {
      return support::Request("POST", "/auth/login", {},
                              R"({"username":")" + username + R"(","password":")" + password + R"("})")
          .status;
    };
    EXPECT_EQ(login("pass-" + w), 200);
    // The next racer lost, so its password must not open the account. The remainder keeps the
    // number in range: after winner 11 comes racer 0.
    EXPECT_EQ(login("pass-" + std::to_string((winner.load() + 1) % kRacers)), 400);
  }
}

TEST_F(Races, ConcurrentRefreshesOfOneTokenLeaveOneWholePair) {
  constexpr int kRacers = 16;
  const support::Account a = support::Register("refresher");
  // The row's id is kept so that the pair can be read back from this same row after the race. A
  // refresh must update the row, not replace it with another.
  const std::string row = Scalar("SELECT id FROM token WHERE user_id='" + a.id + "'");
  // A refresh token that the service would not issue now, so every new pair differs from it.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string planted = jwt::Sign(support::kTestKey, a.id, now + 1000);
  // Written straight into the table, so the token that all 16 racers send is the one stored for
  // the user.
  support::TestDb::Exec(kDb, "UPDATE token SET refresh_token='" + planted + "' WHERE id='" + row + "'");

  std::mutex mu;
  std::set<std::string> answered;  // "token|refresh|expires|refreshExpires" of each 200
  std::atomic<int> wrong{0}, other{0};
  Together(kRacers, [&](int) {
    Response res = support::Request("POST", "/token/refresh", {}, R"({"refresh_token":")" + planted + R"("})");
    if (res.status == 200) {
      auto doc = res.Json().as_object();
      std::lock_guard lock(mu);
      // The fields are joined in the same order and with the same separator as the CONCAT_WS query
      // below, so that an answer can be compared with the row as one string. Equal answers
      // collapse into one entry of the set.
      answered.insert(std::string(doc["token"].as_string()) + "|" + std::string(doc["refreshToken"].as_string()) +
                      "|" + std::to_string(doc["expires"].as_int64()) + "|" +
                      std::to_string(doc["refreshExpires"].as_int64()));
    } else if (res.status == 400 && res.body == R"({"error":"wrong token"})") {
      // A refusal is allowed, since another racer may already have replaced the token. How many
      // are refused depends on timing and is not checked.
      ++wrong;
    } else {
      ++other;
    }
  });
  EXPECT_EQ(other.load(), 0);
  ASSERT_FALSE(answered.empty());

  // The row holds one answered pair, whole, and both of its tokens verify for the user.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM token WHERE user_id='" + a.id + "'"), "1");
  const std::string stored =
      Scalar("SELECT CONCAT_WS('|', token, refresh_token, expires, refresh_expires) FROM token WHERE id='" + row + "'");
  EXPECT_EQ(answered.count(stored), 1u) << stored;
  const std::string token = stored.substr(0, stored.find('|'));
  // The refresh token lies between the first and second bar. For "abc|de|5|9" the token has 3
  // characters, the search from 4 finds the bar at 6, and the length is 6 - 3 - 1 = 2, which gives
  // "de".
  const std::string refresh = stored.substr(token.size() + 1, stored.find('|', token.size() + 1) - token.size() - 1);
  for (const std::string& t : {token, refresh}) {
    auto verified = jwt::Verify(t, support::kTestKey);
    ASSERT_TRUE(verified.has_value()) << verified.error().message;
    EXPECT_EQ(verified->claims.sub, a.id);
  }
  EXPECT_EQ(support::Authed(token, "GET", "/user/" + a.id).status, 200);
  // The stored refresh token is the live one.
  EXPECT_EQ(support::Request("POST", "/token/refresh", {}, R"({"refresh_token":")" + refresh + R"("})").status, 200);
}

TEST_F(Races, ConcurrentUpdatesOfOneProgramLeaveOneVersionWhole) {
  constexpr int kWriters = 16;
  const support::Account a = support::Register("updater");
  // The program starts as version 0 while the writers send versions 1 to 16. Version 0 is left out
  // of the allowed set below, so a row that no update reached fails the test.
  Response created = support::Authed(a.token, "POST", "/program", ProgramVersion::Numbered("race", 0).Json());
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id(created.Json().at("id").as_string());
  // Taken before the race and compared at the end, because an update must leave the creation time
  // alone.
  const std::string created_at = Scalar("SELECT created_at FROM program WHERE id='" + id + "'");

  std::atomic<int> ok{0};
  Together(kWriters, [&](int i) {
    Response res = support::Authed(a.token, "PUT", "/program/" + id, ProgramVersion::Numbered("race", i + 1).Json());
    ok += res.status == 200;
  });
  EXPECT_EQ(ok.load(), kWriters);

  std::set<std::string> versions;
  for (int i = 1; i <= kWriters; ++i) versions.insert(ProgramVersion::Numbered("race", i).Columns());
  const std::string stored = StoredProgram(kDb, id);
  // A row mixing columns of two writers matches none of the 16 joined strings, so a single lookup
  // checks every column at once.
  EXPECT_EQ(versions.count(stored), 1u) << stored;
  // Counts the whole table, so it holds only as long as no other test of this suite creates a
  // program.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM program"), "1");
  EXPECT_EQ(Scalar("SELECT created_at FROM program WHERE id='" + id + "'"), created_at);
}

}  // namespace
}  // namespace reliability
