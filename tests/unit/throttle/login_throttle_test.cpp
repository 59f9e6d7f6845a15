// The failed-login throttle over a clock the test moves by hand.
#include "internal/services/login_throttle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using services::LoginThrottle;
using std::chrono::seconds;

std::string Address(size_t i) {
  return "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
         std::to_string(i & 255);
}

class Throttle : public ::testing::Test {
 protected:
  // Small limits keep the cases readable: 3 per name, 5 per address, 60 s.
  std::chrono::steady_clock::time_point now{seconds(1000)};
  LoginThrottle throttle{{3, 5, seconds(60)}, [this] { return now; }};

  // `n` admitted attempts that all fail.
  void Fail(const std::string& address, const std::string& key, int n) {
    for (int i = 0; i < n; ++i) {
      auto attempt = throttle.Admit(address, key);
      ASSERT_TRUE(attempt) << key << " #" << i << " refused for " << attempt.error().count();
      attempt->Failed();
    }
  }
  // nullopt when an attempt would be admitted (the probe itself does not count).
  std::optional<seconds> Refusal(const std::string& address, const std::string& key) {
    auto attempt = throttle.Admit(address, key);
    if (attempt) return std::nullopt;
    return attempt.error();
  }
};

TEST_F(Throttle, RefusesAPairPastItsLimitUntilTheWindowEnds) {
  Fail("10.0.0.1", "alice", 3);
  now += seconds(20);
  EXPECT_EQ(Refusal("10.0.0.1", "alice"), seconds(40));
  // The refusal is for that pair only.
  EXPECT_EQ(Refusal("10.0.0.2", "alice"), std::nullopt);
  EXPECT_EQ(Refusal("10.0.0.1", "bob"), std::nullopt);
  EXPECT_EQ(throttle.CheckAddress("10.0.0.1"), std::nullopt);
  now += seconds(39) + std::chrono::milliseconds(500);
  EXPECT_EQ(Refusal("10.0.0.1", "alice"), seconds(1));  // rounded up, never 0
  now += std::chrono::milliseconds(500);
  EXPECT_EQ(Refusal("10.0.0.1", "alice"), std::nullopt);
}

TEST_F(Throttle, RefusesAnAddressPastItsLimitForEveryName) {
  Fail("10.0.0.1", "a", 2);
  Fail("10.0.0.1", "b", 2);
  Fail("10.0.0.1", "c", 1);
  EXPECT_EQ(throttle.CheckAddress("10.0.0.1"), seconds(60));
  EXPECT_EQ(Refusal("10.0.0.1", "someone-new"), seconds(60));
  EXPECT_EQ(Refusal("10.0.0.2", "someone-new"), std::nullopt);
  now += seconds(60);
  EXPECT_EQ(throttle.CheckAddress("10.0.0.1"), std::nullopt);
  EXPECT_EQ(Refusal("10.0.0.1", "someone-new"), std::nullopt);
}

TEST_F(Throttle, TheWindowOpensAtTheFirstFailureAndRefusalsDoNotExtendIt) {
  Fail("10.0.0.1", "alice", 1);
  now += seconds(50);
  Fail("10.0.0.1", "alice", 2);
  for (int i = 0; i < 9; ++i) {
    now += seconds(1);
    ASSERT_TRUE(Refusal("10.0.0.1", "alice"));
  }
  now += seconds(1);
  EXPECT_EQ(Refusal("10.0.0.1", "alice"), std::nullopt);
}

TEST_F(Throttle, ASuccessClearsThePairButNotTheAddress) {
  Fail("10.0.0.1", "alice", 2);
  throttle.Admit("10.0.0.1", "alice")->Succeeded();
  // The pair starts again from nothing (otherwise its third failure is refused).
  Fail("10.0.0.1", "alice", 3);
  // The address holds all five failures.
  EXPECT_TRUE(Refusal("10.0.0.1", "bob"));
}

TEST_F(Throttle, AttemptsInFlightCountAgainstTheLimits) {
  // Three attempts on one pair are being checked: a fourth is refused for a
  // second, as their outcome is not known yet.
  std::vector<LoginThrottle::Attempt> running;
  for (int i = 0; i < 3; ++i) running.push_back(*throttle.Admit("10.0.0.1", "alice"));
  EXPECT_EQ(Refusal("10.0.0.1", "alice"), seconds(1));
  // Attempts that were never checked (the hashing queue was full) give their place back.
  running.pop_back();
  EXPECT_EQ(Refusal("10.0.0.1", "alice"), std::nullopt);
  // Those that fail count for the whole window.
  for (auto& attempt : running) attempt.Failed();
  Fail("10.0.0.1", "alice", 1);
  EXPECT_EQ(Refusal("10.0.0.1", "alice"), seconds(60));

  // The address limit counts its attempts in flight too: 3 failures + 2 running.
  running.clear();
  running.push_back(*throttle.Admit("10.0.0.1", "bob"));
  running.push_back(*throttle.Admit("10.0.0.1", "dave"));
  EXPECT_EQ(Refusal("10.0.0.1", "carol"), seconds(1));
  EXPECT_EQ(throttle.CheckAddress("10.0.0.1"), seconds(1));
}

TEST_F(Throttle, AFullTableNeverEvictsAPairOrAddressAtItsLimit) {
  Fail("192.0.2.1", "victim", 3);  // the pair is refused
  Fail("192.0.2.2", "a", 3);
  Fail("192.0.2.2", "b", 2);  // the address is refused
  // Single failures from other addresses, far more than either table holds.
  const size_t flood = LoginThrottle::kMaxPairs + 10'000;
  for (size_t i = 0; i < flood; ++i) Fail(Address(i), "n" + std::to_string(i), 1);
  EXPECT_EQ(Refusal("192.0.2.1", "victim"), seconds(60));
  EXPECT_EQ(throttle.CheckAddress("192.0.2.2"), seconds(60));
  // The tables hold their bound and the refused keys beside it.
  EXPECT_LE(throttle.Pairs(), LoginThrottle::kMaxPairs + 2);
  EXPECT_LE(throttle.Addresses(), LoginThrottle::kMaxAddresses + 1);
  // A pair recorded while both tables are full still counts up to its limit.
  Fail("192.0.2.3", "guess", 3);
  EXPECT_TRUE(Refusal("192.0.2.3", "guess"));
  // Once the windows end, everything goes.
  now += seconds(60);
  EXPECT_EQ(Refusal("192.0.2.1", "victim"), std::nullopt);
  EXPECT_EQ(throttle.Pairs(), 0u);
  EXPECT_EQ(throttle.Addresses(), 0u);
}

TEST_F(Throttle, ALongNameCostsNoMoreThanAShortOne) {
  const std::string huge(1 << 20, 'x');
  Fail("10.0.0.1", huge, 3);
  EXPECT_TRUE(Refusal("10.0.0.1", huge));
  EXPECT_EQ(Refusal("10.0.0.1", huge.substr(1)), std::nullopt);
  EXPECT_EQ(throttle.Pairs(), 1u);
}

TEST(ThrottleKeys, SpellingsTheCollationTakesAsOneShareAKeyAndAccountsStandApart) {
  const std::string victim = LoginThrottle::UnknownNameKey("victim");
  for (const char* spelling :
       {"VICTIM", "Victim", "victim ", "v\u00efctim", "v\u00cdctim", "vict\u0131m"}) {
    EXPECT_EQ(LoginThrottle::UnknownNameKey(spelling), victim) << spelling;
  }
  EXPECT_NE(LoginThrottle::UnknownNameKey("victim\t"), victim);
  EXPECT_NE(LoginThrottle::UnknownNameKey("victims"), victim);
  // An account id and a name with the same text are different keys.
  EXPECT_NE(LoginThrottle::AccountKey("victim"), LoginThrottle::UnknownNameKey("victim"));
  EXPECT_NE(LoginThrottle::AccountKey("a"), LoginThrottle::AccountKey("A"));
}

}  // namespace
