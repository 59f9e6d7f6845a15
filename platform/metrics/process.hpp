#pragma once
// Figures of this process read from /proc at scrape time.
#include <cstdint>

namespace metrics {

struct ProcessFigures {
  double cpu_seconds = 0;  // user + system
  int64_t resident_bytes = 0;
  int64_t virtual_bytes = 0;
  int64_t open_fds = 0;
  int64_t max_fds = 0;            // the soft limit
  double start_time_seconds = 0;  // since the Unix epoch
};

// Fields that cannot be read stay 0.
ProcessFigures ReadProcess();

}  // namespace metrics
