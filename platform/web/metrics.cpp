#include <chrono>

#include "platform/metrics/requests.hpp"
#include "platform/metrics/sources.hpp"
#include "platform/web/middleware.hpp"

namespace web {

Handler Metrics() {
  return [](Context& c) {
    metrics::Gauge& in_flight = metrics::Server().requests_in_flight;
    in_flight.Add();
    const auto start = std::chrono::steady_clock::now();
    c.Next();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    in_flight.Sub();
    metrics::RecordRequest(metrics::RequestSeries(c.RoutePath(), c.req.method), c.res.Status(), elapsed);
  };
}

}  // namespace web
