#pragma once
// The running task of a thread, as seen by the waiting primitives.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/fiber/fiber.hpp"

namespace fiber::detail {

class Task {
 public:
  virtual ~Task() = default;
  // Suspends until the function handed to `arm` is called (from any thread, at
  // most once counts) or `deadline` passes. Returns false on the deadline.
  virtual bool Suspend(std::optional<Clock::time_point> deadline,
                       const std::function<void(std::function<void()> resume)>& arm) = 0;
  virtual int WaitFd(int fd, int events, std::chrono::milliseconds timeout,
                     std::unique_ptr<Watch>& watch) = 0;
  // Starts `body` as another task on this task's loop.
  virtual void Start(std::function<void()> body) = 0;
};

// The task running on this thread, or null.
Task* Current();
void SetCurrent(Task* task);

}  // namespace fiber::detail
