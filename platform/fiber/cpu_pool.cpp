// One pool of one thread per core for CPU-heavy work (password hashing), shared
// by the whole process and started on first use.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fiber/fiber.hpp"

namespace fiber {
namespace {

class CpuPool {
 public:
  CpuPool() {
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) std::thread([this] { Work(); }).detach();
  }

  void Post(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  void Work() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

CpuPool& Pool() {
  static CpuPool* pool = new CpuPool();  // its threads run until the process ends
  return *pool;
}

}  // namespace

void RunOnCpuPool(const std::function<void()>& work) {
  if (!InTask()) return work();
  Event done;
  Pool().Post([&] {
    work();
    done.Set();
  });
  done.Wait();
}

}  // namespace fiber
