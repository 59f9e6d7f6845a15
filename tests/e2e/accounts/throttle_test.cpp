// Password guessing against the real binary: failed logins are counted per
// client address and per (address, name), refused past the limits without a
// password check, never held against another address, and forgotten for the
// pair once it logs in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.hpp"

namespace {

using support::Response;

constexpr const char* kDb = "quiz_throttle";
constexpr const char* kProxy = "127.0.0.9";
constexpr const char* kPassword = "alice-secret";
const std::string kRefused = R"({"error":"too many login attempts"})";
const std::string kInvalid = R"({"error":"invalid user or password"})";

std::string Body(const std::string& username, const std::string& password) {
  return boost::json::serialize(
      boost::json::object{{"username", username}, {"password", password}});
}

Response Login(const std::string& from, const std::string& username, const std::string& password,
               const support::Headers& extra = {}) {
  support::Headers headers = {{"Content-Type", "application/json"}};
  headers.insert(headers.end(), extra.begin(), extra.end());
  return support::Request("POST", "/auth/login", headers, Body(username, password), 3030, from);
}

class Throttle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    support::ServiceOptions options = support::Service::Defaults(kDb);
    options.env["TRUSTED_PROXIES"] = kProxy;
    service_ = std::make_unique<support::Service>(options);
    support::Register("alice", kPassword);
  }
  static void TearDownTestSuite() { service_.reset(); }

  // CPU time the service has used so far (user + system), in clock ticks.
  static long CpuTicks() {
    std::ifstream in("/proc/" + std::to_string(service_->Pid()) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
  }
  static double Ms(long ticks) {
    return 1000.0 * static_cast<double>(ticks) / ::sysconf(_SC_CLK_TCK);
  }

  static std::unique_ptr<support::Service> service_;
};
std::unique_ptr<support::Service> Throttle::service_;

TEST_F(Throttle, TheEleventhFailureOfANameIsRefusedWithoutHashingAndOnlyForThatAddress) {
  const std::string from = "127.0.0.1";
  const long start = CpuTicks();
  for (int i = 0; i < 10; ++i) {
    Response res = Login(from, "alice", "guess-" + std::to_string(i));
    ASSERT_EQ(res.status, 400) << "failure " << i + 1 << ": " << res.body;
    EXPECT_EQ(res.body, kInvalid);
  }
  const long known = CpuTicks() - start;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Login(from, "nobody-here", "guess").status, 400);
  const long unknown = CpuTicks() - start - known;

  Response refused = Login(from, "alice", "guess-10");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, kRefused);
  EXPECT_EQ(refused.Header("Content-Type"), "application/json; charset=utf-8");
  const int retry = std::stoi(refused.Header("Retry-After"));
  EXPECT_GT(retry, 590);
  EXPECT_LE(retry, 600);

  const long before_refusals = CpuTicks();
  for (int i = 0; i < 20; ++i) {
    // The right password too: the pair is refused before any check.
    Response res = Login(from, "alice", i % 2 ? kPassword : "guess");
    ASSERT_EQ(res.status, 429) << res.body;
  }
  const long refusals = CpuTicks() - before_refusals;
  std::cout << "CPU of the service: 10 failures of a known name " << Ms(known)
            << " ms, 10 of an unknown name " << Ms(unknown) << " ms, 20 refused attempts "
            << Ms(refusals) << " ms\n";
  // bcrypt at cost 10 is tens of milliseconds of CPU per check; a refusal is none.
  EXPECT_LT(refusals * 10, known + unknown);
  // An unknown name costs a check as well, so its answer takes as long.
  EXPECT_GT(unknown * 2, known);

  const struct {
    const char* name;
    std::string from;
    support::Headers headers;
    int status;
  } others[] = {
      {"the same name from another address", "127.0.0.2", {}, 200},
      {"a trusted proxy forwarding another client",
       kProxy,
       {{"X-Forwarded-For", "203.0.113.7"}},
       200},
      {"a trusted proxy forwarding the refused client", kProxy, {{"X-Forwarded-For", from}}, 429},
      {"the refused client naming another address itself",
       from,
       {{"X-Forwarded-For", "203.0.113.7"}},
       429},
  };
  for (const auto& tc : others) {
    SCOPED_TRACE(tc.name);
    Response res = Login(tc.from, "alice", kPassword, tc.headers);
    EXPECT_EQ(res.status, tc.status) << res.body;
  }
}

TEST_F(Throttle, TheHundredAndFirstFailureOfManyNamesRefusesTheAddress) {
  const std::string from = "127.0.0.5";
  std::atomic<int> next{0}, failures{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      for (int i; (i = next++) < 100;) {
        if (Login(from, "guess-" + std::to_string(i), "guess").status == 400) ++failures;
      }
    });
  }
  for (auto& c : clients) c.join();
  ASSERT_EQ(failures, 100);

  Response refused = Login(from, "guess-100", "guess");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, kRefused);
  EXPECT_TRUE(refused.HasHeader("Retry-After"));
  // Every name from that address, an existing one with its password too.
  EXPECT_EQ(Login(from, "alice", kPassword).status, 429);
  EXPECT_EQ(Login("127.0.0.6", "alice", kPassword).status, 200);
}

// The database finds an account under every spelling its collation takes for
// the name: all of them count as one name, for an account and for a name
// without one alike.
TEST_F(Throttle, LookAlikeSpellingsOfANameCountAsOne) {
  support::Register("victim", kPassword);
  const std::vector<std::string> spellings = {"victim",      "VICTIM",      "Victim",     "victim ",
                                              "v\u00efctim", "v\u00cdctim", "vict\u0131m"};
  // Every spelling logs in to the one account (from an address that never fails).
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    Response res = Login("127.0.0.3", spelling, kPassword);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.Json().as_object()["user"].as_object()["username"].as_string(), "victim");
  }
  const struct {
    const char* name;
    std::string from;
    std::vector<std::string> spellings;
  } cases[] = {
      {"an account", "127.0.0.4", spellings},
      {"a name without an account", "127.0.0.8", {"ghost", "GHOST", "gh\u00d6st", "ghost  "}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Ten failures spread over the spellings.
    for (int i = 0; i < 10; ++i) {
      const std::string& spelling = tc.spellings[i % tc.spellings.size()];
      Response res = Login(tc.from, spelling, "guess-" + std::to_string(i));
      ASSERT_EQ(res.status, 400) << spelling << ": " << res.body;
    }
    for (const std::string& spelling : tc.spellings) {
      Response res = Login(tc.from, spelling, kPassword);
      EXPECT_EQ(res.status, 429) << spelling << ": " << res.body;
      EXPECT_EQ(res.body, kRefused);
    }
  }
}

// Guesses sent at the same moment are counted while they are checked: no more
// than the limit of them is ever checked.
TEST_F(Throttle, ConcurrentGuessesAreCheckedNoMoreThanTheLimit) {
  support::Register("crowded", kPassword);
  constexpr int kGuesses = 60;
  std::vector<Response> answers(kGuesses);
  std::vector<std::thread> clients;
  std::atomic<int> ready{0};
  for (int i = 0; i < kGuesses; ++i) {
    clients.emplace_back([&, i] {
      ++ready;
      while (ready < kGuesses) std::this_thread::yield();
      answers[i] = Login("127.0.0.10", "crowded", "guess-" + std::to_string(i));
    });
  }
  for (auto& c : clients) c.join();
  std::map<int, int> counts;
  for (const Response& res : answers) ++counts[res.status];
  std::cout << "60 concurrent guesses: " << counts[400] << " checked, " << counts[429]
            << " refused\n";
  EXPECT_EQ(counts[400], 10);
  EXPECT_EQ(counts[429], kGuesses - 10);
  EXPECT_EQ(Login("127.0.0.10", "crowded", kPassword).status, 429);
}

TEST(ThrottleReset, ASuccessfulLoginClearsThePairsCount) {
  constexpr int kLimit = 3;
  support::ServiceOptions options = support::Service::Defaults("quiz_throttle_reset");
  options.env["LOGIN_FAILURES_PER_NAME"] = std::to_string(kLimit);
  support::Service service(options);
  support::Register("bob", kPassword);
  const std::string from = "127.0.0.1";

  // Each round fails once less than the limit, then logs in: never refused,
  // though the failures of all rounds together pass the limit many times.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < kLimit - 1; ++i) {
      Response res = Login(from, "bob", "guess-" + std::to_string(i));
      ASSERT_EQ(res.status, 400) << res.body;
    }
    Response res = Login(from, "bob", kPassword);
    ASSERT_EQ(res.status, 200) << res.body;
  }
  // The limit itself holds: as many failures in a row refuse the pair.
  for (int i = 0; i < kLimit; ++i) ASSERT_EQ(Login(from, "bob", "guess").status, 400);
  EXPECT_EQ(Login(from, "bob", kPassword).status, 429);
}

}  // namespace
