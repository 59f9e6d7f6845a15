// fiber::Go: a task started from a task runs on the same loop once the caller
// waits, so the caller's wait suspends it instead of blocking the loop.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/fiber/fiber.hpp"
#include "platform/fiber/loop.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = fiber::Clock;

TEST(Go, AStartedTaskThatWaitsFirstStillWakesItsStarter) {
  boost::asio::io_context loop;
  std::optional<bool> answered;
  std::thread::id starter_thread, started_thread;
  fiber::Spawn(loop, [&] {
    starter_thread = std::this_thread::get_id();
    fiber::Event done;
    fiber::Go([&] {
      started_thread = std::this_thread::get_id();
      fiber::Event never;
      never.Wait(Clock::now() + 50ms);  // suspends the new task first
      done.Set();
    });
    // A wait that blocked the loop's thread would keep the new task from
    // finishing: it would time out instead.
    answered = done.Wait(Clock::now() + 5s);
  });
  loop.run_for(10s);
  ASSERT_TRUE(answered.has_value()) << "the starter never finished";
  EXPECT_TRUE(*answered);
  EXPECT_EQ(started_thread, starter_thread);
}

TEST(Go, OutsideATaskTheBodyRunsOnAThreadOfItsOwn) {
  fiber::Event done;
  std::thread::id ran_on;
  fiber::Go([&] {
    ran_on = std::this_thread::get_id();
    done.Set();
  });
  ASSERT_TRUE(done.Wait(Clock::now() + 5s));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

}  // namespace
