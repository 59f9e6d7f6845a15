#pragma once
// Waiting without holding a thread. Code that waits (for a socket, for another
// thread's signal, for work on the CPU pool) calls these functions; inside a task
// started on an event loop (see loop.hpp) the task is suspended and its thread
// serves other work meanwhile, elsewhere the calling thread blocks. Callers above
// keep their plain sequential shape either way.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace fiber {

using Clock = std::chrono::steady_clock;

// Readiness bits for WaitFd (the same values as Connector/C's MYSQL_WAIT_*).
enum Ready : int { kReadable = 1, kWritable = 2, kTimedOut = 8 };

// A descriptor's registration with the loop that last waited on it; kept by the
// owner of the descriptor so that repeated waits cost no registration. Destroy it
// before closing the descriptor.
class Watch {
 public:
  virtual ~Watch() = default;
};

// Waits until `fd` is ready for `events` (kReadable and/or kWritable) or `timeout`
// passes (negative: no limit). Returns the readiness seen, or kTimedOut.
int WaitFd(int fd, int events, std::chrono::milliseconds timeout, std::unique_ptr<Watch>& watch);

// Runs `work`, which blocks in I/O a library gives no non-blocking form of, on a
// thread of its own and returns when it has run; the calling task is suspended
// meanwhile. Outside a task `work` runs on the calling thread. One thread per
// call: for rare calls (opening a connection), not per request.
void RunBlocking(const std::function<void()>& work);

// True inside a task on an event loop (waits suspend instead of blocking).
bool InTask();

// Starts `body` as a new task on the calling task's loop and returns at once;
// outside a task, `body` runs on a thread of its own.
void Go(std::function<void()> body);

// A one-shot signal from any thread to one waiter.
class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  // True once set; false when `deadline` passed first.
  bool Wait(std::optional<Clock::time_point> deadline = std::nullopt);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
  std::function<void()> resume_;  // the suspended waiter, when it is a task
};

// Runs CPU-heavy `work` on a pool of one thread per core and returns when it has
// run; the calling task is suspended meanwhile. Outside a task `work` runs on the
// calling thread. Callers bound what they queue themselves (the password
// hasher's shares).
void RunOnCpuPool(const std::function<void()>& work);

}  // namespace fiber
