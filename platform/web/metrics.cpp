/*
 * Brackets the rest of the chain with Begin and End on the cells of the request's route and
 * method.
 */
#include <chrono>

#include "platform/metrics/requests.hpp"
#include "platform/web/middleware.hpp"

namespace web {

// The handler keeps a reference, so `requests` must outlive it.
Handler Metrics(metrics::RequestTable& requests) {
  return [&requests](Context& c) {
    metrics::RequestCells& cells = requests.CellsFor(c.RoutePath(), c.req.method);
    cells.Begin();
    const auto start = std::chrono::steady_clock::now();
    c.Next();
    cells.End(c.res.Status(), std::chrono::steady_clock::now() - start);
  };
}

}  // namespace web
