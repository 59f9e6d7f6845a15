// Histogram buckets, the request middleware's series under concurrency, and
// the text exposition.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/metrics/cells.hpp"
#include "platform/metrics/exposition.hpp"
#include "platform/metrics/registry.hpp"
#include "platform/web/engine.hpp"
#include "platform/web/middleware.hpp"
#include "tests/unit/web/request.hpp"

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

TEST(Histogram, AnObservationLandsInTheFirstBucketWhoseBoundItDoesNotExceed) {
  struct Case {
    nanoseconds elapsed;
    size_t bucket;
  };
  // Indexes 0 to 13 are the finite bounds and 14 takes whatever exceeds the last of them. 500
  // microseconds still fits the first bound, one microsecond more moves to bucket 1; likewise 10
  // seconds is the last finite value and 11 falls into 14.
  const Case cases[] = {
      {nanoseconds(-5), 0},          // a clock step back counts as zero
      {nanoseconds(0), 0},
      {microseconds(500), 0},        // bounds are inclusive (le)
      {microseconds(501), 1},
      {std::chrono::milliseconds(10), 4},
      {std::chrono::seconds(10), 13},
      {std::chrono::seconds(11), 14},  // +Inf
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed.count());
    // A new histogram for each case, so that the total must be exactly one.
    metrics::Histogram h;
    h.Observe(c.elapsed);
    const auto s = h.Read();
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.counts[c.bucket], 1u);
  }
}

// The sums of (route, method) over every thread.
const metrics::RequestSeries* Find(const std::vector<metrics::RequestSeries>& all, std::string_view route,
                                   std::string_view method) {
  // The result points into the caller's vector, so it is valid only while that vector lives and
  // stays unchanged. Null means that no such series exists.
  for (const auto& s : all) {
    if (s.route == route && s.method == method) return &s;
  }
  return nullptr;
}

// Takes a new snapshot on each call. A missing series and a missing status both read as 0, so a
// zero here does not tell whether the series exists.
uint64_t Count(const metrics::RequestTable& table, std::string_view route, std::string_view method,
               std::string_view status) {
  int64_t in_flight = 0;
  const auto all = table.Collect(in_flight);
  if (const auto* s = Find(all, route, method)) {
    for (const auto& [label, n] : s->by_status) {
      if (label == status) return n;
    }
  }
  return 0;
}

// The engine of the service in small: a route with a parameter, one without,
// one answering the status it is given, the global request middleware.
class RequestMetrics : public ::testing::Test {
 protected:
  RequestMetrics() {
    engine.Use(web::Metrics(registry.requests));
    engine.GET("/thing/:id", {[](web::Context& c) { c.Data(c.Param("id") == "bad" ? 400 : 200, "text/plain", "x"); }});
    engine.POST("/thing", {[](web::Context& c) { c.AbortWithStatus(401); }});
    engine.GET("/status/:code", {[](web::Context& c) { c.Status(std::stoi(std::string(c.Param("code")))); }});
  }
  void Serve(const char* method, const std::string& target) {
    auto request = webtest::MakeRequest(method, target);
    engine.Serve(request);
  }
  uint64_t Count(std::string_view route, std::string_view method, std::string_view status) const {
    // The qualification is needed: inside the class the member of the same name hides the free
    // function.
    return ::Count(registry.requests, route, method, status);
  }
  // Declared before the engine and so destroyed after it, since the engine's middleware records
  // into this registry.
  metrics::Registry registry;  // a fresh one per case: counts start at zero
  web::Engine engine;
};

// Each round of each thread sends four requests, so every expected count is 8 * 500 = 4000. The
// 4000 distinct ids must collapse into the one template /thing/:id, and the unknown method and
// path into "other" and "unmatched".
TEST_F(RequestMetrics, CountsEveryRequestOfManyThreadsUnderItsRouteTemplate) {
  constexpr int kThreads = 8, kRounds = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, because the loop changes it while the threads are already running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        Serve("GET", "/thing/" + std::to_string(t * kRounds + i));
        Serve("GET", "/thing/bad");
        Serve("POST", "/thing");
        Serve("BREW", "/nowhere");
      }
    });
  }
  // All threads must have finished before the counts are read, or the totals and the in-flight
  // number would still be moving.
  for (auto& t : threads) t.join();
  const uint64_t n = kThreads * kRounds;
  EXPECT_EQ(Count("/thing/:id", "GET", "200"), n);
  EXPECT_EQ(Count("/thing/:id", "GET", "400"), n);
  EXPECT_EQ(Count("/thing", "POST", "401"), n);
  EXPECT_EQ(Count("unmatched", "other", "404"), n);  // client methods never become labels
  // Starts at -1 so that the zero expected below must have been written by Collect.
  int64_t in_flight = -1;
  const auto all = registry.requests.Collect(in_flight);
  EXPECT_EQ(in_flight, 0);
  ASSERT_NE(Find(all, "/thing/:id", "GET"), nullptr);
  // Latency is kept per route and method, not per status: the 200 and the 400 answers share one
  // series, hence 2 * 4000 = 8000.
  EXPECT_EQ(Find(all, "/thing/:id", "GET")->latency.count, 2 * n);

  const std::string text = metrics::RenderText(registry);
  for (const std::string& line : {
           "quiz_http_requests_total{method=\"GET\",route=\"/thing/:id\",status=\"200\"} " + std::to_string(n),
           "quiz_http_requests_total{method=\"other\",route=\"unmatched\",status=\"404\"} " + std::to_string(n),
           "quiz_http_request_duration_seconds_count{method=\"POST\",route=\"/thing\"} " + std::to_string(n),
           std::string("# TYPE quiz_http_request_duration_seconds histogram"),
           std::string("quiz_http_requests_in_flight 0"),
       }) {
    // The line break is part of the search, so that a count of 4000 cannot match the beginning of
    // a longer number.
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(RequestMetrics, StatusesBeyondAThreadsSlotsCountAsOther) {
  // Runs in a thread of its own, so the slots start out empty whatever the main thread has served
  // before. Of the 30 distinct codes, 24 get a label and the remaining 6 are added to "other", so
  // no request is lost.
  std::thread([&] {
    for (int code = 200; code < 230; ++code) Serve("GET", "/status/" + std::to_string(code));
  }).join();
  uint64_t labelled = 0;
  // Codes without a slot of their own add 0 here, which makes the sum the number of labelled
  // requests.
  for (int code = 200; code < 230; ++code) labelled += Count("/status/:code", "GET", std::to_string(code));
  EXPECT_EQ(labelled, 24u);
  EXPECT_EQ(Count("/status/:code", "GET", "other"), 6u);
}

}  // namespace
