// The registration throttle over a clock the test moves by hand.
#include "internal/services/registration_throttle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using services::RegistrationThrottle;
using std::chrono::seconds;

TEST(RegistrationThrottle, CountsEveryHashedAttemptOfAnAddressAndThoseInFlight) {
  std::chrono::steady_clock::time_point now{seconds(1000)};
  RegistrationThrottle throttle({4, seconds(600)}, [&] { return now; });

  throttle.Admit("10.0.0.1")->Counted();
  now += seconds(100);
  throttle.Admit("10.0.0.1")->Counted();
  // Two are being hashed: the limit of four is reached for now.
  std::vector<RegistrationThrottle::Attempt> running;
  running.push_back(*throttle.Admit("10.0.0.1"));
  running.push_back(*throttle.Admit("10.0.0.1"));
  EXPECT_EQ(throttle.Admit("10.0.0.1").error(), seconds(1));
  // One was refused by the hashing queue: it gives its place back.
  running.pop_back();
  throttle.Admit("10.0.0.1")->Counted();
  running.front().Counted();
  // Four counted: refused until the window that opened with the first ends.
  EXPECT_EQ(throttle.Admit("10.0.0.1").error(), seconds(500));
  EXPECT_TRUE(throttle.Admit("10.0.0.2"));
  now += seconds(500);
  EXPECT_TRUE(throttle.Admit("10.0.0.1"));
  EXPECT_EQ(throttle.Addresses(), 0u);
}

TEST(RegistrationThrottle, AFullTableNeverEvictsAnAddressAtItsLimit) {
  std::chrono::steady_clock::time_point now{seconds(1000)};
  RegistrationThrottle throttle({2, seconds(600)}, [&] { return now; });
  for (int i = 0; i < 2; ++i) throttle.Admit("192.0.2.1")->Counted();
  for (size_t i = 0; i < RegistrationThrottle::kMaxAddresses + 1000; ++i)
    throttle.Admit("10.1." + std::to_string(i >> 8) + "." + std::to_string(i & 255))->Counted();
  EXPECT_FALSE(throttle.Admit("192.0.2.1"));
  EXPECT_LE(throttle.Addresses(), RegistrationThrottle::kMaxAddresses + 1);
}

}  // namespace
