#pragma once
// The metrics of the process, made once by the entry point and handed to what
// reports into it: the router's middleware (requests), the HTTP server
// (connections, draining), the database pool (statements) and the login
// throttle. They write with relaxed atomics (no lock, no allocation); GET
// /metrics on the admin listener reads everything at scrape time, after
// `refresh` has copied in the gauges their owners hold (the database pool's
// connections, the hashing queue, the console's dropped lines).
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/metrics/cells.hpp"
#include "platform/metrics/requests.hpp"

namespace metrics {

// The HTTP server of the API.
struct ServerMetrics {
  Gauge connections_open;       // accepted and not yet closed
  Counter connections_refused;  // closed at accept without being served (over a limit, draining)
  Counter
      connections_shed;  // served ones closed early to shed load (idle keep-alive under pressure)
  std::atomic<bool> draining{false};  // a stop has begun
};

// The database statements and the pool's connections.
struct DatabaseMetrics {
  Histogram statement_duration;  // every statement a caller issued, failed ones included
  Counter errors;                // statements that failed in the database or the connection
  Gauge connections_open;        // idle + in use
  Gauge connections_idle;
  Gauge connections_in_use;
  Gauge waiters;  // callers waiting for a connection
};

struct AuthMetrics {
  Counter throttled_logins;         // login attempts refused by the throttle
  Counter throttled_registrations;  // registrations refused by the throttle
  Gauge hashing_queue_depth;        // hashes accepted and not yet started
};

// Standard output, which the process writes through a bounded queue.
struct ConsoleMetrics {
  Gauge lines_dropped;  // lines dropped while standard output stalled (only grows)
};

struct Registry {
  RequestTable requests;
  ServerMetrics server;
  DatabaseMetrics database;
  AuthMetrics auth;
  ConsoleMetrics console;
  // Runs at the start of every scrape to set the gauges whose figures their
  // owners hold; while unset, those read as zero.
  std::function<void(Registry&)> refresh;
};

}  // namespace metrics
