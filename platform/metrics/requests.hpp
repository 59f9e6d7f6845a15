#pragma once
// HTTP requests by route template, method and status, their latency by route
// template and method, and the requests in flight. Every thread records into
// cells of its own per (route, method), found in a cache of the thread, so
// that threads serving the same route never write the same cache line and no
// lock is taken; the table's lock is taken only on a thread's first request
// for a route and method, and at scrape time, which sums the threads' cells.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/metrics/cells.hpp"

namespace metrics {

// Route label of requests that matched no route (installed routes begin with '/').
inline constexpr std::string_view kUnmatchedRoute = "unmatched";

struct RequestSeries;

// One thread's cells for one (route, method); only that thread writes them,
// so a request's Begin and End run on the thread that looked them up (the
// router's Serve is synchronous). Aligned so that two threads' cells never
// share a cache line.
class alignas(64) RequestCells {
 public:
  void Begin() { in_flight_.Add(); }
  void End(int status, std::chrono::nanoseconds elapsed);

 private:
  friend class RequestTable;
  // Statuses in the order this thread first answered them; when one thread
  // answers more distinct statuses on one route than there are slots, the
  // rest count under status "other".
  static constexpr size_t kSlots = 24;
  struct Slot {
    std::atomic<int> status{0};
    Counter count;
  };
  std::array<Slot, kSlots> slots_{};
  std::atomic<size_t> used_{0};
  Counter other_status_;
  Histogram latency_;
  Gauge in_flight_;
};

// The sums over every thread, per (route, method), at scrape time.
struct RequestSeries {
  std::string route;
  std::string method;
  std::vector<std::pair<std::string, uint64_t>> by_status;  // in ascending order, "other" last
  Histogram::Snapshot latency;
};

// Every thread's cells of every (route, method). Cells are never removed: a
// thread's counts outlive it.
class RequestTable {
 public:
  // The calling thread's cells of (route, method). `route` is the engine's
  // installed path (it outlives every request), empty for an unmatched request;
  // `method` becomes the label when it is a standard method, else "other".
  RequestCells& CellsFor(std::string_view route, std::string_view method);
  // The series, and the requests in flight, now.
  std::vector<RequestSeries> Collect(int64_t& in_flight) const;

 private:
  using Key = std::pair<std::string, size_t>;  // route label, method index
  // Names the table in the threads' caches (an address could be reused by a later table).
  const uint64_t id_ = NextId();
  static uint64_t NextId();
  mutable std::mutex mu_;
  std::deque<RequestCells> cells_;  // stable addresses
  std::map<Key, std::vector<const RequestCells*>> by_key_;
};

}  // namespace metrics
