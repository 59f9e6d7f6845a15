/*
 * Waits for a descriptor by suspending the current task, or by blocking in poll() when there is
 * none.
 */
#include <poll.h>

#include <cerrno>

#include "platform/fiber/task.hpp"

namespace fiber {

int WaitFd(int fd, int events, std::chrono::milliseconds timeout, std::unique_ptr<Watch>& watch) {
  if (detail::Task* task = detail::Current()) return task->WaitFd(fd, events, timeout, watch);
  pollfd p{};
  p.fd = fd;
  if (events & kReadable) p.events |= POLLIN;
  if (events & kWritable) p.events |= POLLOUT;
  // poll() takes an int: longer timeouts are capped at INT32_MAX milliseconds, and negative ones
  // become -1, no limit.
  const int limit =
      timeout.count() < 0 ? -1 : static_cast<int>(std::min<long long>(timeout.count(), INT32_MAX));
  int n;
  do {
    n = ::poll(&p, 1, limit);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return kTimedOut;
  int ready = 0;
  // An error or hang-up is reported as readiness: the next I/O call sees it.
  if (p.revents & (POLLIN | POLLERR | POLLHUP)) ready |= kReadable;
  if (p.revents & (POLLOUT | POLLERR | POLLHUP)) ready |= kWritable;
  // Only requested bits are returned. If none is set, as after a failed poll(), `events` itself is
  // returned.
  return ready & events ? ready & events : events;
}

}  // namespace fiber
