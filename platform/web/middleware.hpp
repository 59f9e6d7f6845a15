#pragma once
// Global middleware of the engine.
#include <string>
#include <vector>

#include "platform/web/access_log.hpp"
#include "platform/web/context.hpp"

namespace metrics {
class RequestTable;
}  // namespace metrics

namespace web {

// Access log: one line per request on standard output, after the chain ran:
// "[QUIZ] 2006/01/02 - 15:04:05 | 200 |    1.234567ms |       127.0.0.1 | GET      \"/path?q\""
// (the decoded path with the raw query), then the recorded private errors, if
// any. Status and method are coloured on a terminal. The line is written also
// when the chain was aborted.
Handler Logger();
// Writes one access-log line the way Logger does (for requests refused before
// they reach the engine).
void LogAccess(const AccessEntry& entry);

// Failure recovery: an exception thrown anywhere down the chain answers 500 with
// an empty body (if nothing was written yet), writes a report with the time, the
// failure's text and a stack trace to standard error, and serving goes on.
Handler Recovery();

// Request metrics into `requests`: counts by route template, method and
// status, latency by route template and method, and the requests in flight.
// Lock-free after a thread's first request on a route.
Handler Metrics(metrics::RequestTable& requests);

struct CorsConfig {
  std::vector<std::string> allow_origins;
  std::vector<std::string> allow_methods;  // upper case, in order
  std::vector<std::string> allow_headers;  // canonical form, in order
  long max_age_seconds = 12 * 3600;
};

// Cross-origin policy: no Origin or a same-origin request passes untouched; an
// origin outside the list (compared exactly) gets 403 with an empty body; a
// preflight (OPTIONS) gets 204 with the preflight headers; other requests get
// Vary: Origin and the echoed Access-Control-Allow-Origin.
Handler Cors(CorsConfig config);

}  // namespace web
