#include "platform/metrics/requests.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace metrics {
namespace {

constexpr std::array<std::string_view, 9> kMethods = {"GET",     "HEAD",    "POST",  "PUT",    "DELETE",
                                                      "PATCH",   "OPTIONS", "CONNECT", "TRACE"};
constexpr size_t kOtherMethod = kMethods.size();

size_t MethodIndex(std::string_view method) {
  for (size_t i = 0; i < kMethods.size(); ++i) {
    if (kMethods[i] == method) return i;
  }
  return kOtherMethod;
}

struct Table {
  std::mutex mu;
  std::deque<RouteSeries> series;  // stable addresses, never removed
  std::map<std::pair<std::string, size_t>, RouteSeries*, std::less<>> index;
};

Table& Series() {
  static Table table;
  return table;
}

RouteSeries& FindOrCreate(std::string_view route, size_t method) {
  Table& t = Series();
  std::lock_guard lock(t.mu);
  auto key = std::make_pair(std::string(route.empty() ? kUnmatchedRoute : route), method);
  if (auto it = t.index.find(key); it != t.index.end()) return *it->second;
  RouteSeries& s = t.series.emplace_back();
  s.route = key.first;
  s.method = method == kOtherMethod ? "other" : std::string(kMethods[method]);
  t.index.emplace(std::move(key), &s);
  return s;
}

// A thread's cache: keyed by the route text's address (the engine's stored
// path), confirmed by its content, so that no lookup takes the table's lock.
struct CacheEntry {
  const char* route_data;
  size_t route_size;
  size_t method;
  RouteSeries* series;
};

}  // namespace

RouteSeries& RequestSeries(std::string_view route, std::string_view method) {
  thread_local std::vector<CacheEntry> cache;
  const size_t m = MethodIndex(method);
  for (const CacheEntry& e : cache) {
    if (e.route_data == route.data() && e.route_size == route.size() && e.method == m &&
        (route.empty() || e.series->route == route))
      return *e.series;
  }
  RouteSeries& s = FindOrCreate(route, m);
  cache.push_back({route.data(), route.size(), m, &s});
  return s;
}

void RecordRequest(RouteSeries& series, int status, std::chrono::nanoseconds elapsed) {
  if (status >= RouteSeries::kFirstStatus && status <= RouteSeries::kLastStatus)
    series.by_status[status - RouteSeries::kFirstStatus].Add();
  series.latency.Observe(elapsed);
}

void ForEachRequestSeries(const std::function<void(const RouteSeries&)>& visit) {
  Table& t = Series();
  std::lock_guard lock(t.mu);
  for (const RouteSeries& s : t.series) visit(s);
}

}  // namespace metrics
