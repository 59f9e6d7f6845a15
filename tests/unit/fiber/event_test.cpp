// Event::Wait with a deadline, inside a task on a loop and on a plain thread:
// a signal that never comes ends the wait at the deadline, one that comes
// (before or during the wait, from any thread) ends it at once.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "platform/fiber/fiber.hpp"
#include "platform/fiber/loop.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = fiber::Clock;

enum class Signal { kNever, kBeforeTheWait, kFromAnotherThreadDuringTheWait };
enum class Waiter { kTask, kThread };

struct Case {
  const char* name;
  Signal signal;
  Clock::duration timeout;
  bool woken;
};

// A set event ends the wait long before its (distant) deadline.
const Case kCases[] = {
    {"never set: false at the deadline", Signal::kNever, 500ms, false},
    {"set before: true at once", Signal::kBeforeTheWait, 60s, true},
    {"set during: true when set", Signal::kFromAnotherThreadDuringTheWait, 60s, true},
};

struct Waited {
  bool woken = false;
  Clock::duration took{};
};

// Waits on `event` until `timeout` from now. Inside a task the loop runs at
// most `patience`, so a wait that ignores its deadline fails the test instead
// of hanging it; `ticks` counts a timer's firings on the same loop meanwhile.
// The caller's `loop` outlives whoever sets the event: a Set racing with the
// deadline may still hold the task's wake-up, which refers to the loop.
std::optional<Waited> WaitIn(Waiter where, boost::asio::io_context& loop, fiber::Event& event,
                             Clock::duration timeout, int& ticks) {
  std::optional<Waited> result;
  auto wait = [&] {
    const auto start = Clock::now();
    const bool woken = event.Wait(start + timeout);
    result = Waited{woken, Clock::now() - start};
  };
  if (where == Waiter::kThread) {
    wait();
    return result;
  }
  fiber::Spawn(loop, wait);
  // The loop goes on while the task waits: a timer on it keeps firing.
  boost::asio::steady_timer timer(loop);
  std::function<void()> tick = [&] {
    timer.expires_after(50ms);
    timer.async_wait([&](const boost::system::error_code& ec) {
      if (ec || result) return;
      ++ticks;
      tick();
    });
  };
  tick();
  const auto patience = 10s;
  const auto until = Clock::now() + patience;
  while (!result && Clock::now() < until) loop.run_one_until(until);
  if (!result) {
    event.Set();  // lets the stuck task finish before its loop goes away
    loop.run_for(1s);
    return std::nullopt;
  }
  timer.cancel();
  loop.run();
  return result;
}

class EventWait : public ::testing::TestWithParam<Waiter> {};

TEST_P(EventWait, EndsAtTheDeadlineOrWhenSet) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context loop;  // outlives the setter thread
    fiber::Event event;
    if (c.signal == Signal::kBeforeTheWait) event.Set();
    std::thread setter;
    if (c.signal == Signal::kFromAnotherThreadDuringTheWait)
      setter = std::thread([&] {
        std::this_thread::sleep_for(100ms);
        event.Set();
      });
    int ticks = 0;
    auto waited = WaitIn(GetParam(), loop, event, c.timeout, ticks);
    if (setter.joinable()) setter.join();
    ASSERT_TRUE(waited.has_value()) << "the wait ignored its deadline";
    EXPECT_EQ(waited->woken, c.woken);
    if (c.woken) {
      EXPECT_LT(waited->took, 5s);
    } else {
      EXPECT_GE(waited->took, c.timeout);
      EXPECT_LT(waited->took, 5s);
      if (GetParam() == Waiter::kTask) {
        EXPECT_GE(ticks, 2) << "the loop stood still during the wait";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Where, EventWait, ::testing::Values(Waiter::kTask, Waiter::kThread),
                         [](const auto& info) { return info.param == Waiter::kTask ? "InATask" : "OnAThread"; });

}  // namespace
