#include "platform/fiber/task.hpp"

namespace fiber {

void Event::Set() {
  std::function<void()> resume;
  {
    std::lock_guard lock(mu_);
    if (set_) return;
    set_ = true;
    resume = std::move(resume_);
    // Notified under the lock: a waiter that wakes may destroy the event at once.
    if (!resume) {
      cv_.notify_all();
      return;
    }
  }
  resume();  // posts the task's continuation; touches nothing of this event
}

bool Event::Wait(std::optional<Clock::time_point> deadline) {
  detail::Task* task = detail::Current();
  if (!task) {
    std::unique_lock lock(mu_);
    if (!deadline) {
      cv_.wait(lock, [&] { return set_; });
      return true;
    }
    return cv_.wait_until(lock, *deadline, [&] { return set_; });
  }
  bool woken = task->Suspend(deadline, [&](std::function<void()> resume) {
    {
      std::lock_guard lock(mu_);
      if (!set_) {
        resume_ = std::move(resume);
        return;
      }
    }
    resume();
  });
  std::lock_guard lock(mu_);
  resume_ = nullptr;  // a timed-out waiter leaves nothing behind for Set
  return woken || set_;
}

}  // namespace fiber
