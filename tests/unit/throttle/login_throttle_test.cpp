// The failed-login throttle over a clock the test moves by hand.
#include "internal/services/login_throttle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using services::LoginThrottle;
using std::chrono::seconds;

class Throttle : public ::testing::Test {
 protected:
  // Small limits keep the cases readable: 3 per name, 5 per address, 60 s.
  std::chrono::steady_clock::time_point now{seconds(1000)};
  LoginThrottle throttle{{3, 5, seconds(60)}, [this] { return now; }};

  // `n` checked attempts that all fail.
  void Fail(const std::string& address, const std::string& name, int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(throttle.Check(address, name), std::nullopt) << name << " #" << i;
      throttle.Failed(address, name);
    }
  }
};

TEST_F(Throttle, RefusesAPairPastItsLimitUntilTheWindowEnds) {
  Fail("10.0.0.1", "alice", 3);
  now += seconds(20);
  EXPECT_EQ(throttle.Check("10.0.0.1", "alice"), seconds(40));
  // The refusal is for that pair only.
  EXPECT_EQ(throttle.Check("10.0.0.2", "alice"), std::nullopt);
  EXPECT_EQ(throttle.Check("10.0.0.1", "bob"), std::nullopt);
  now += seconds(39) + std::chrono::milliseconds(500);
  EXPECT_EQ(throttle.Check("10.0.0.1", "alice"), seconds(1));  // rounded up, never 0
  now += std::chrono::milliseconds(500);
  EXPECT_EQ(throttle.Check("10.0.0.1", "alice"), std::nullopt);
}

TEST_F(Throttle, RefusesAnAddressPastItsLimitForEveryName) {
  Fail("10.0.0.1", "a", 2);
  Fail("10.0.0.1", "b", 2);
  Fail("10.0.0.1", "c", 1);
  EXPECT_EQ(throttle.Check("10.0.0.1", "someone-new"), seconds(60));
  EXPECT_EQ(throttle.Check("10.0.0.2", "someone-new"), std::nullopt);
  now += seconds(60);
  EXPECT_EQ(throttle.Check("10.0.0.1", "someone-new"), std::nullopt);
}

TEST_F(Throttle, TheWindowOpensAtTheFirstFailureAndRefusalsDoNotExtendIt) {
  Fail("10.0.0.1", "alice", 1);
  now += seconds(50);
  Fail("10.0.0.1", "alice", 2);
  for (int i = 0; i < 9; ++i) {
    now += seconds(1);
    ASSERT_TRUE(throttle.Check("10.0.0.1", "alice"));
  }
  now += seconds(1);
  EXPECT_EQ(throttle.Check("10.0.0.1", "alice"), std::nullopt);
}

TEST_F(Throttle, ASuccessClearsThePairButNotTheAddress) {
  Fail("10.0.0.1", "alice", 2);
  throttle.Succeeded("10.0.0.1", "alice");
  // The pair starts again from nothing (otherwise its third failure is refused).
  Fail("10.0.0.1", "alice", 3);
  // The address holds all five failures.
  EXPECT_TRUE(throttle.Check("10.0.0.1", "bob"));
}

TEST_F(Throttle, TablesStayWithinTheirBounds) {
  // Every failure comes from a new address with a new name: both tables fill
  // up; ended windows go, and the soonest ending one makes room for a new one.
  const size_t total = LoginThrottle::kMaxPairs + 100;
  for (size_t i = 0; i < total; ++i) {
    const std::string address = "10." + std::to_string(i >> 16) + "." +
                                std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
    throttle.Failed(address, "n" + std::to_string(i));
    if (i == total / 2) now += seconds(60);  // the first half's windows end
  }
  EXPECT_LE(throttle.Pairs(), LoginThrottle::kMaxPairs);
  EXPECT_LE(throttle.Addresses(), LoginThrottle::kMaxAddresses);
  // A pair recorded while both tables are full still counts up to its limit.
  Fail("192.0.2.1", "guess", 3);
  EXPECT_TRUE(throttle.Check("192.0.2.1", "guess"));
}

TEST_F(Throttle, ALongNameCostsNoMoreThanAShortOne) {
  const std::string huge(1 << 20, 'x');
  Fail("10.0.0.1", huge, 3);
  EXPECT_TRUE(throttle.Check("10.0.0.1", huge));
  EXPECT_EQ(throttle.Check("10.0.0.1", huge.substr(1)), std::nullopt);
  EXPECT_EQ(throttle.Pairs(), 1u);
}

}  // namespace
