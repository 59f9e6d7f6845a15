// The admin listener of the real binary: a real Prometheus server scrapes it
// every second and its queries give back the traffic sent; /readyz follows the
// database, which the suite stops and starts (a MariaDB of its own).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/admin/admin_service.hpp"
#include "tests/e2e/admin/prometheus.hpp"
#include "tests/support/suite_db.hpp"
#include "tests/support/support.hpp"

namespace {

using admin_test::AdminService;
using admin_test::Prometheus;
using support::Authed;
using support::Request;

// Polls the admin path until it answers `status` or `timeout` passes; returns the last answer.
support::Response WaitForStatus(const AdminService& admin, const std::string& path, int status,
                                std::chrono::seconds timeout) {
  // The path is asked at least once, even with a zero timeout. Running out of time is not an error
  // here, so callers must check the status of the answer they get back.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  support::Response res = admin.Get(path);
  while (res.status != status && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    res = admin.Get(path);
  }
  return res;
}

// Sends a known number of requests per route, then compares the server's counters with those
// numbers, so every request made in this test matters to the figures below.
TEST(AdminListener, PrometheusCountsTheRequestsByRouteMethodAndStatus) {
  AdminService admin("quiz_admin_counts");
  // Started before the traffic and destroyed before the service it scrapes, since locals go in
  // reverse order.
  Prometheus prometheus("127.0.0.1:" + std::to_string(admin.port));

  const auto me = support::Register("metrics-owner", "metrics-pass");
  const auto created = Authed(me.token, "POST", "/program",
                              R"({"course":"c","subject":"metrics","content":"x","tag":["web"],)"
                              R"("status":"on","publish_at":"2024-05-01"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string program = std::string(created.Json().at("id").as_string());
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Authed(me.token, "GET", "/program").status, 200);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Authed(me.token, "GET", "/program/" + program).status, 200);
  // Without a token the request is refused, yet it still counts under its route, with status 401.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Request("GET", "/program").status, 401);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Request("POST", "/auth/login", {}, "{not json").status, 400);
  // The API keeps exactly its routes: the admin paths are not served on :3030.
  for (const char* path : {"/metrics", "/livez", "/readyz"}) EXPECT_EQ(Request("GET", path).status, 404) << path;

  struct Case {
    std::string promql;
    double expected;
  };
  // Left open on purpose: each case appends the remaining labels and the closing brace.
  const std::string requests = "quiz_http_requests_total{job=\"quiz\",";
  // The duration count has no status in its selector, so it covers the 7 answered and the 5
  // refused GETs of /program: 12. The three admin paths asked on the API port make the 3 under
  // "unmatched".
  const Case cases[] = {
      {"up{job=\"quiz\"}", 1},
      {requests + "route=\"/auth/register\",method=\"POST\",status=\"200\"}", 1},
      {requests + "route=\"/program\",method=\"POST\",status=\"200\"}", 1},
      {requests + "route=\"/program\",method=\"GET\",status=\"200\"}", 7},
      {requests + "route=\"/program/:id\",method=\"GET\",status=\"200\"}", 4},
      {requests + "route=\"/program\",method=\"GET\",status=\"401\"}", 5},
      {requests + "route=\"/auth/login\",method=\"POST\",status=\"400\"}", 3},
      {requests + "route=\"unmatched\",method=\"GET\",status=\"404\"}", 3},
      {"quiz_http_request_duration_seconds_count{job=\"quiz\",route=\"/program\",method=\"GET\"}", 12},
      {"quiz_http_requests_in_flight{job=\"quiz\"}", 0},
      {"quiz_build_info{job=\"quiz\",version=\"1.0\"}", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.promql);
    // Counters reach Prometheus only with its next scrape, so each value is polled. A missing
    // series comes back as an empty optional, which equals no number and fails too.
    EXPECT_EQ(prometheus.WaitFor(c.promql, c.expected, std::chrono::seconds(20)), c.expected) << prometheus.Log();
  }
  // Figures of the process and the pool are there and plausible.
  for (const char* promql : {"process_resident_memory_bytes{job=\"quiz\"} > 1e6", "process_open_fds{job=\"quiz\"} > 3",
                             "process_start_time_seconds{job=\"quiz\"} > 1.6e9",
                             "quiz_db_statement_duration_seconds_count{job=\"quiz\"} > 10"}) {
    // A PromQL comparison drops the series for which it is false, so a value here means both that
    // the series exists and that it passes the bound.
    EXPECT_TRUE(prometheus.Query(promql).has_value()) << promql;
  }
}

TEST(AdminListener, ReadinessFollowsTheDatabase) {
  AdminService admin("quiz_admin_ready");
  EXPECT_EQ(admin.Get("/livez").status, 200);
  auto ready = admin.Get("/readyz");
  EXPECT_EQ(ready.status, 200) << ready.body;

  // The checks up to the restart are EXPECTs, which do not leave the test, so a failed one still
  // lets the database start again for the tests that follow.
  support::SuiteDb().Stop();
  ready = WaitForStatus(admin, "/readyz", 503, std::chrono::seconds(10));
  EXPECT_EQ(ready.status, 503);
  EXPECT_TRUE(ready.body.starts_with("database: ")) << ready.body;
  // Liveness and metrics must not depend on the database: only readiness turns to 503.
  EXPECT_EQ(admin.Get("/livez").status, 200);
  EXPECT_EQ(admin.Get("/metrics").status, 200);

  support::SuiteDb().Start();
  ready = WaitForStatus(admin, "/readyz", 200, std::chrono::seconds(20));
  EXPECT_EQ(ready.status, 200) << ready.body;
  // A zero wait only looks: an empty result means the process has not exited, so it recovered
  // without a restart.
  EXPECT_FALSE(admin.service->Wait(std::chrono::milliseconds(0)).has_value()) << "the service died";
}

TEST(AdminListener, OffWithoutAnAddressAndFatalWhenItsPortIsTaken) {
  const unsigned port = support::FreePort();
  {
    // The scope ends this service before the next one starts, so that the API port is not what the
    // second finds in use.
    support::Service service(support::Service::Defaults("quiz_admin_off"));
    EXPECT_FALSE(support::PortOpen(port));
  }
  // Something else holds the address: the service ends with status 1 and says why.
  support::Listener holder(port);
  auto options = support::Service::Defaults("quiz_admin_taken");
  options.env["ADMIN_ADDR"] = "127.0.0.1:" + std::to_string(port);
  // This service is meant to exit during start-up, so there is no readiness to wait for.
  options.wait_ready = false;
  support::Service service(options);
  EXPECT_EQ(service.Wait(std::chrono::seconds(20)), 1);
  EXPECT_NE(service.Stderr().find("address already in use"), std::string::npos) << service.Stderr();
}

}  // namespace
