/*
 * Counts durations into latency buckets with relaxed atomics, so observers take no lock, and reads
 * them out as a snapshot in seconds.
 */
#include "platform/metrics/cells.hpp"

namespace metrics {
namespace {

// The bucket bounds in nanoseconds, so that an observation needs no conversion.
constexpr std::array<int64_t, kLatencyBounds.size()> kBoundsNs = [] {
  std::array<int64_t, kLatencyBounds.size()> out{};
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int64_t>(kLatencyBounds[i] * 1e9 + 0.5);
  return out;
}();

}  // namespace

void Histogram::Observe(std::chrono::nanoseconds elapsed) {
  // Negative times become zero, since the sum is kept unsigned.
  const int64_t ns = elapsed.count() < 0 ? 0 : elapsed.count();
  // Bounds are inclusive; a time above the last bound lands one past it.
  size_t i = 0;
  while (i < kBoundsNs.size() && ns > kBoundsNs[i]) ++i;
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  sum_ns_.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot s;
  for (size_t i = 0; i < kBuckets; ++i) {
    // Cells load one by one, so a snapshot taken during an observation may hold its count without
    // its time.
    s.counts[i] = buckets_[i].load(std::memory_order_relaxed);
    s.count += s.counts[i];
  }
  s.sum_seconds = static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / 1e9;
  return s;
}

}  // namespace metrics
