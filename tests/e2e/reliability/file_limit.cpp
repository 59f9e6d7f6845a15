/*
 * Lifts the soft open-file limit to a wanted count, touches the hard limit only when that is
 * lower, and lowers neither.
 */
#include "tests/e2e/reliability/file_limit.hpp"

#include <sys/resource.h>

namespace reliability {

bool RaiseFileLimit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max < wanted) limit.rlim_max = wanted;  // needs the privilege to raise it
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace reliability
