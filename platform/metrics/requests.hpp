#pragma once
// HTTP requests by route template, method and status, and their latency by
// route template and method. A series is created on a thread's first request
// for its route and method (under a lock); every later request finds it in a
// cache of its thread and only increments atomics.
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/metrics/cells.hpp"

namespace metrics {

// Route label of requests that matched no route (installed routes begin with '/').
inline constexpr std::string_view kUnmatchedRoute = "unmatched";

struct RouteSeries {
  static constexpr int kFirstStatus = 100;
  static constexpr int kLastStatus = 599;

  std::string route;
  std::string method;  // a standard method in upper case, or "other"
  std::array<Counter, kLastStatus - kFirstStatus + 1> by_status{};
  Histogram latency;
};

// The series of (route, method); `route` must outlive the process's requests
// (the engine's installed path) or be empty for an unmatched request.
// `method` is taken as the label when it is a standard method, else "other".
RouteSeries& RequestSeries(std::string_view route, std::string_view method);

// Records one finished request.
void RecordRequest(RouteSeries& series, int status, std::chrono::nanoseconds elapsed);

// Calls `visit` for every series created so far (scrape time).
void ForEachRequestSeries(const std::function<void(const RouteSeries&)>& visit);

}  // namespace metrics
