/*
 * Asks Linux which processor cores and file descriptors this process may use, with a fallback
 * value when a query fails.
 */
#include "platform/web/limits.hpp"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace web {

unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  // hardware_concurrency returns 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // Half the range lets a caller add to an unlimited value without overflow.
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX / 2 : static_cast<size_t>(limit.rlim_cur);
}

size_t OpenDescriptors() {
  std::error_code ec;
  size_t n = 0;
  // The iterator's own descriptor is counted too.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return n;
}

}  // namespace web
