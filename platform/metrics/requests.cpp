/*
 * Counts requests in per-thread cells and sums them at scrape time. CellsFor finds the calling
 * thread's cells through a thread-local cache, creating and registering them under the lock on a
 * miss. End then records a status and duration there without locking, and Collect merges the cells
 * registered under one key into a single series.
 */
#include "platform/metrics/requests.hpp"

namespace metrics {
namespace {

constexpr std::array<std::string_view, 9> kMethods = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "CONNECT", "TRACE"};
// One past the last method, so it works as a key but must not index kMethods.
constexpr size_t kOtherMethod = kMethods.size();

size_t MethodIndex(std::string_view method) {
  for (size_t i = 0; i < kMethods.size(); ++i) {
    if (kMethods[i] == method) return i;
  }
  return kOtherMethod;
}

// A thread's cache: keyed by the route text's address (the engine's stored
// path) and confirmed by its content.
struct CacheEntry {
  uint64_t table;
  const char* route_data;
  size_t route_size;
  size_t method;
  std::string route;
  RequestCells* cells;
};

}  // namespace

// Expects an earlier Begin, or the in-flight gauge drops below zero. A linear search finds the
// status; with 24 slots taken, a 25th distinct status goes to other_status_.
void RequestCells::End(int status, std::chrono::nanoseconds elapsed) {
  latency_.Observe(elapsed);
  in_flight_.Sub();
  const size_t used = used_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < used; ++i) {
    if (slots_[i].status.load(std::memory_order_relaxed) == status) return slots_[i].count.Add();
  }
  if (used == kSlots) return other_status_.Add();
  // Only this thread writes: fill the slot, then publish it to the scrape.
  slots_[used].status.store(status, std::memory_order_relaxed);
  slots_[used].count.Add();
  // Release pairs with the acquire load in Collect: a scrape that sees the new size also sees the
  // slot's status.
  used_.store(used + 1, std::memory_order_release);
}

uint64_t RequestTable::NextId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// The text is compared as well as the address, since a reused address could hold another route. A
// miss may add second cells for a key; Collect sums them all.
RequestCells& RequestTable::CellsFor(std::string_view route, std::string_view method) {
  thread_local std::vector<CacheEntry> cache;
  const size_t m = MethodIndex(method);
  for (const CacheEntry& e : cache) {
    if (e.table == id_ && e.route_data == route.data() && e.route_size == route.size() &&
        e.method == m && e.route == route)
      return *e.cells;
  }
  std::lock_guard lock(mu_);
  RequestCells& cells = cells_.emplace_back();
  by_key_[Key(std::string(route.empty() ? kUnmatchedRoute : route), m)].push_back(&cells);
  cache.push_back({id_, route.data(), route.size(), m, std::string(route), &cells});
  return cells;
}

std::vector<RequestSeries> RequestTable::Collect(int64_t& in_flight) const {
  in_flight = 0;
  std::vector<RequestSeries> out;
  std::lock_guard lock(mu_);
  for (const auto& [key, shards] : by_key_) {
    RequestSeries s;
    s.route = key.first;
    s.method = key.second == kOtherMethod ? "other" : std::string(kMethods[key.second]);
    std::map<int, uint64_t> statuses;
    uint64_t other = 0;
    for (const RequestCells* c : shards) {
      in_flight += c->in_flight_.Value();
      const size_t used = c->used_.load(std::memory_order_acquire);
      for (size_t i = 0; i < used; ++i)
        statuses[c->slots_[i].status.load(std::memory_order_relaxed)] += c->slots_[i].count.Value();
      other += c->other_status_.Value();
      const Histogram::Snapshot h = c->latency_.Read();
      for (size_t i = 0; i < Histogram::kBuckets; ++i) s.latency.counts[i] += h.counts[i];
      s.latency.count += h.count;
      s.latency.sum_seconds += h.sum_seconds;
    }
    // The map yields ascending statuses; "other" is appended only when nonzero.
    for (const auto& [status, n] : statuses) s.by_status.emplace_back(std::to_string(status), n);
    if (other) s.by_status.emplace_back("other", other);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace metrics
