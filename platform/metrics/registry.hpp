#pragma once
// The metrics of the process, made once by the entry point and handed to what
// reports into it: the router's middleware (requests), the HTTP server
// (connections, draining), the database pool (statements) and the login
// throttle. They write with relaxed atomics (no lock, no allocation); GET
// /metrics on the admin listener reads everything at scrape time, the gauges
// of the pool and the hashing queue from their owners.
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
  Counter connections_shed;     // served ones closed early to shed load (idle keep-alive under pressure)
  std::atomic<bool> draining{false};  // a stop has begun
};

// The database statements.
struct DatabaseMetrics {
  Histogram statement_duration;  // every statement a caller issued, failed ones included
  Counter errors;                // statements that failed in the database or the connection
};

// The database pool's connections, as its owner reports them at scrape time.
struct PoolGauges {
  int64_t open = 0;  // idle + in use
  int64_t idle = 0;
  int64_t in_use = 0;
  int64_t waiters = 0;  // callers waiting for a connection
};

struct AuthMetrics {
  Counter throttled_logins;  // login attempts refused by the throttle
};

struct Registry {
  RequestTable requests;
  ServerMetrics server;
  DatabaseMetrics database;
  AuthMetrics auth;
  // Read at scrape time; unset ones read as zero.
  std::function<PoolGauges()> pool;
  std::function<int64_t()> hashing_queue_depth;  // hashes accepted and not yet started
};

}  // namespace metrics
