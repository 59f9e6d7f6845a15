// The families are assembled in prometheus-cpp's data model and written by its
// text serializer; the values come from this module's lock-free cells, since
// prometheus-cpp's own Family::Add and Histogram::Observe take a mutex.
#include "platform/metrics/exposition.hpp"

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <limits>
#include <utility>
#include <vector>

#include "platform/metrics/process.hpp"

#ifndef QUIZ_VERSION
#define QUIZ_VERSION "unknown"
#endif

namespace metrics {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;
using Labels = std::vector<ClientMetric::Label>;

// Returns a family with no samples yet. The type must be set before samples go in, because
// AddValue chooses the member it fills by it.
MetricFamily Family(std::string name, std::string help, MetricType type) {
  MetricFamily f;
  f.name = std::move(name);
  f.help = std::move(help);
  f.type = type;
  return f;
}

// Appends one sample. The value goes into the ClientMetric member for the family's type, since the
// serializer reads that member alone. A type other than Counter lands in the gauge, so histogram
// families must use AddHistogram.
void AddValue(MetricFamily& f, double value, Labels labels = {}) {
  ClientMetric m;
  m.label = std::move(labels);
  if (f.type == MetricType::Counter)
    m.counter.value = value;
  else
    m.gauge.value = value;
  f.metric.push_back(std::move(m));
}

MetricFamily One(std::string name, std::string help, MetricType type, double value) {
  MetricFamily f = Family(std::move(name), std::move(help), type);
  AddValue(f, value);
  return f;
}

// Turns per-bucket counts into the running totals the text format requires: counts of 2, 1 and 0
// in the first three buckets become 2, 3 and 3.
void AddHistogram(MetricFamily& f, const Histogram::Snapshot& s, Labels labels = {}) {
  ClientMetric m;
  m.label = std::move(labels);
  uint64_t cumulative = 0;
  // Goes one step past kLatencyBounds: indexes 0 to 13 have a finite bound, and index 14 takes
  // infinity.
  for (size_t i = 0; i < Histogram::kBuckets; ++i) {
    cumulative += s.counts[i];
    const double bound =
        i < kLatencyBounds.size() ? kLatencyBounds[i] : std::numeric_limits<double>::infinity();
    m.histogram.bucket.push_back({cumulative, bound});
  }
  // Taken from the running total and not from s.count, so that the sample count equals the +Inf
  // bucket whatever a concurrent observation did to the snapshot.
  m.histogram.sample_count = cumulative;
  m.histogram.sample_sum = s.sum_seconds;
  f.metric.push_back(std::move(m));
}

// Fills two families from one Collect call, so counts and latencies come from the same pass over
// the cells. Each status of a series becomes a counter sample, while latency has no status label
// and stays at one histogram per route and method.
void AddRequests(std::vector<MetricFamily>& out, const RequestTable& requests) {
  int64_t in_flight = 0;
  // Collect overwrites in_flight with its sum over the cells, so the value is meaningful only
  // after this call.
  const std::vector<RequestSeries> series = requests.Collect(in_flight);
  MetricFamily count =
      Family("quiz_http_requests_total",
             "HTTP requests answered, by route template, method and status.", MetricType::Counter);
  MetricFamily latency = Family(
      "quiz_http_request_duration_seconds",
      "Time from the router receiving a request to its answer, by route template and method.",
      MetricType::Histogram);
  for (const RequestSeries& s : series) {
    for (const auto& [status, n] : s.by_status)
      AddValue(count, static_cast<double>(n),
               {{"method", s.method}, {"route", s.route}, {"status", status}});
    AddHistogram(latency, s.latency, {{"method", s.method}, {"route", s.route}});
  }
  out.push_back(std::move(count));
  out.push_back(std::move(latency));
  out.push_back(One("quiz_http_requests_in_flight", "HTTP requests being handled.",
                    MetricType::Gauge, static_cast<double>(in_flight)));
}

// The cells are loaded one after another, so the figures may belong to slightly different moments.
void AddServer(std::vector<MetricFamily>& out, const ServerMetrics& s) {
  out.push_back(One("quiz_http_connections_open", "Open client connections of the API listener.",
                    MetricType::Gauge, static_cast<double>(s.connections_open.Value())));
  out.push_back(One("quiz_http_connections_refused_total",
                    "Connections closed at accept without being served.", MetricType::Counter,
                    static_cast<double>(s.connections_refused.Value())));
  out.push_back(One("quiz_http_connections_shed_total",
                    "Served connections closed early to shed load.", MetricType::Counter,
                    static_cast<double>(s.connections_shed.Value())));
  // Relaxed order is enough, as no other data is read on the strength of this flag.
  out.push_back(One("quiz_draining", "1 while the process drains before it stops.",
                    MetricType::Gauge, s.draining.load(std::memory_order_relaxed) ? 1 : 0));
}

// The three states share one family, and open already includes the other two: with 3 idle and 2 in
// use it is 5, so a sum over the state label gives 10 and counts each connection twice.
void AddDatabase(std::vector<MetricFamily>& out, const DatabaseMetrics& p) {
  MetricFamily conns =
      Family("quiz_db_connections", "Database pool connections by state.", MetricType::Gauge);
  AddValue(conns, static_cast<double>(p.connections_open.Value()), {{"state", "open"}});
  AddValue(conns, static_cast<double>(p.connections_idle.Value()), {{"state", "idle"}});
  AddValue(conns, static_cast<double>(p.connections_in_use.Value()), {{"state", "in_use"}});
  out.push_back(std::move(conns));
  out.push_back(One("quiz_db_waiters", "Callers waiting for a pool connection.", MetricType::Gauge,
                    static_cast<double>(p.waiters.Value())));
  MetricFamily duration =
      Family("quiz_db_statement_duration_seconds",
             "Duration of database statements, failed ones included.", MetricType::Histogram);
  AddHistogram(duration, p.statement_duration.Read());
  out.push_back(std::move(duration));
  out.push_back(One("quiz_db_errors_total", "Database statements that failed.", MetricType::Counter,
                    static_cast<double>(p.errors.Value())));
}

void AddAuth(std::vector<MetricFamily>& out, const AuthMetrics& a) {
  out.push_back(One("quiz_password_hash_queue_depth",
                    "Password-hashing requests waiting for a hashing thread.", MetricType::Gauge,
                    static_cast<double>(a.hashing_queue_depth.Value())));
  out.push_back(One("quiz_login_throttled_total", "Login attempts refused by the throttle.",
                    MetricType::Counter, static_cast<double>(a.throttled_logins.Value())));
  out.push_back(One("quiz_registration_throttled_total", "Registrations refused by the throttle.",
                    MetricType::Counter, static_cast<double>(a.throttled_registrations.Value())));
}

// The cell is a Gauge, which can be overwritten with a total kept elsewhere, but the family is a
// Counter because the figure only grows.
void AddConsole(std::vector<MetricFamily>& out, const ConsoleMetrics& c) {
  out.push_back(One("quiz_console_lines_dropped_total",
                    "Lines of standard output dropped while it took nothing.", MetricType::Counter,
                    static_cast<double>(c.lines_dropped.Value())));
}

// Needs no registry: the figures come from one ReadProcess call, and one that cannot be read is
// exported as 0, not left out.
void AddProcess(std::vector<MetricFamily>& out) {
  const ProcessFigures p = ReadProcess();
  out.push_back(One("process_cpu_seconds_total", "User and system CPU time spent, in seconds.",
                    MetricType::Counter, p.cpu_seconds));
  out.push_back(One("process_resident_memory_bytes", "Resident memory size in bytes.",
                    MetricType::Gauge, static_cast<double>(p.resident_bytes)));
  out.push_back(One("process_virtual_memory_bytes", "Virtual memory size in bytes.",
                    MetricType::Gauge, static_cast<double>(p.virtual_bytes)));
  out.push_back(One("process_open_fds", "Open file descriptors.", MetricType::Gauge,
                    static_cast<double>(p.open_fds)));
  out.push_back(One("process_max_fds", "The limit of open file descriptors.", MetricType::Gauge,
                    static_cast<double>(p.max_fds)));
  out.push_back(One("process_start_time_seconds",
                    "Start time of the process since the Unix epoch, in seconds.",
                    MetricType::Gauge, p.start_time_seconds));
}

// The information is in the labels; the constant 1 lets a query multiply another series by this
// one to attach the version without changing its value.
void AddBuild(std::vector<MetricFamily>& out) {
  MetricFamily f =
      Family("quiz_build_info", "Build of the running binary (always 1).", MetricType::Gauge);
  AddValue(f, 1, {{"compiler", __VERSION__}, {"version", QUIZ_VERSION}});
  out.push_back(std::move(f));
}

}  // namespace

// Calls refresh before reading any cell, since a later call would leave the copied gauges at the
// previous scrape's figures. It is tested first because calling an empty std::function throws.
// Families are serialized in the order they are added here.
std::string RenderText(Registry& registry) {
  if (registry.refresh) registry.refresh(registry);
  std::vector<MetricFamily> families;
  AddRequests(families, registry.requests);
  AddServer(families, registry.server);
  AddDatabase(families, registry.database);
  AddAuth(families, registry.auth);
  AddConsole(families, registry.console);
  AddProcess(families);
  AddBuild(families);
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace metrics
