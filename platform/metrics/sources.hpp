#pragma once
// The process-wide metric sources. The HTTP server, the database pool and the
// password hashing report into them with relaxed atomics (no lock, no
// allocation); GET /metrics on the admin listener reads them at scrape time.
// Requests and the requests in flight are recorded by the router's middleware
// (web::Metrics, platform/metrics/requests.hpp).
#include "platform/metrics/cells.hpp"

namespace metrics {

// The HTTP server of the API.
struct ServerMetrics {
  Gauge connections_open;      // accepted and not yet closed
  Counter connections_refused;  // closed at accept without being served (over a limit, draining)
  Counter connections_shed;     // served ones closed early to shed load (idle keep-alive under pressure)
};
ServerMetrics& Server();

// The MySQL connection pool.
struct PoolMetrics {
  Gauge connections_open;    // idle + in use
  Gauge connections_idle;
  Gauge connections_in_use;
  Gauge waiters;             // callers waiting for a connection
  Histogram statement_duration;  // every statement a caller issued, failed ones included
  Counter errors;            // statements that failed in the database or the connection
};
PoolMetrics& Pool();

// Password hashing and login throttling.
struct AuthMetrics {
  Gauge hashing_queue_depth;  // hashing requests accepted and not yet started
  Counter throttled_logins;   // login attempts refused by the throttle
};
AuthMetrics& Auth();

// Readiness: while draining, GET /readyz answers 503 (the server sets it when
// a stop begins).
void SetDraining(bool draining);
bool Draining();

}  // namespace metrics
