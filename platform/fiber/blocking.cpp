#include <thread>

#include "platform/fiber/fiber.hpp"

namespace fiber {

void RunBlocking(const std::function<void()>& work) {
  if (!InTask()) {
    work();
    return;
  }
  Event done;
  // Detached: Set is the thread's last touch of the caller's state.
  std::thread([&] {
    work();
    done.Set();
  }).detach();
  done.Wait();
}

}  // namespace fiber
