/*
 * Answers a health check from a database ping that concurrent checks share. Check() joins the ping
 * still running or starts a new one in a fiber, then waits on an event of its own; the ping stores
 * its result before it wakes the waiters.
 */
#include <vector>

#include "internal/admin/admin.hpp"
#include "platform/fiber/fiber.hpp"

namespace admin {

struct DatabaseProbe::Ping {
  std::mutex mu;
  bool done = false;
  core::Result<void> result;
  std::vector<std::shared_ptr<fiber::Event>> waiting;  // set when it ends
};

std::optional<std::string> DatabaseProbe::Check() {
  std::shared_ptr<Ping> ping;
  bool start = false;
  {
    const auto ended = [](Ping& p) {
      std::lock_guard lock(p.mu);
      return p.done;
    };
    std::lock_guard lock(mu_);
    if (!pending_ || ended(*pending_)) {
      pending_ = std::make_shared<Ping>();
      start = true;
    }
    ping = pending_;
  }
  auto answered = std::make_shared<fiber::Event>();
  {
    // Testing `done` and joining the list under one lock loses no wake-up when the ping ends in
    // between.
    std::lock_guard lock(ping->mu);
    if (ping->done)
      answered->Set();
    else
      ping->waiting.push_back(answered);
  }
  if (start) {
    // Captures shared pointers instead of `this`, so a late ping can outlive the probe.
    fiber::Go([db = db_, ping] {
      core::Result<void> result = db->Ping();
      std::vector<std::shared_ptr<fiber::Event>> waiting;
      {
        std::lock_guard lock(ping->mu);
        ping->result = std::move(result);
        ping->done = true;
        waiting.swap(ping->waiting);
      }
      for (const auto& event : waiting) event->Set();
    });
  }
  if (!answered->Wait(fiber::Clock::now() + deadline_))
    return "database: no answer to a ping within " + std::to_string(deadline_.count()) + " ms";
  std::lock_guard lock(ping->mu);
  if (!ping->result) return "database: " + ping->result.error().message;
  return std::nullopt;
}

}  // namespace admin
