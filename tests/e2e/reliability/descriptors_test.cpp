// Under a low open-file limit neither idle connections nor clients that hold
// unfinished requests can lock new clients out: the service caps its
// connections below the limit, keeps descriptors for its database connections
// and for the admin listener, and closes the connection quiet longest (idle
// longest, or longest without progress on its request) for a new one. Slow
// admin connections cannot take the API's descriptors. A request that takes
// longer than its deadline is answered 408 and logged. The admin listener's
// figures count the connections closed for room.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/e2e/reliability/file_limit.hpp"
#include "tests/e2e/reliability/records.hpp"
#include "tests/e2e/reliability/slow_clients.hpp"
#include "tests/support/http.hpp"
#include "tests/support/support.hpp"

namespace {

using support::Conn;
using Clock = std::chrono::steady_clock;

// A service with an open-file limit (256 unless given) and its admin listener:
// connections are capped at fewer than the limit - 128.
struct CappedService {
  unsigned admin = support::FreePort();
  std::unique_ptr<support::Service> service;

  explicit CappedService(const std::string& db, long file_limit = 256,
                         std::map<std::string, std::string> env = {}) {
    auto options = support::Service::Defaults(db);
    options.file_limit = file_limit;
    options.env.insert(env.begin(), env.end());
    options.env["ADMIN_ADDR"] = "127.0.0.1:" + std::to_string(admin);
    service = std::make_unique<support::Service>(options);
  }
  double Metric(const std::string& series) const {
    const auto value = support::MetricValue(support::Request("GET", "/metrics", {}, "", admin).body, series);
    if (!value) throw std::runtime_error("no series " + series);
    return *value;
  }
};

TEST(Descriptors, IdleConnectionsPastTheLimitNeverLockOutNewClients) {
  constexpr int kIdle = 600;
  ASSERT_TRUE(reliability::RaiseFileLimit(kIdle + 256)) << "the test itself needs the descriptors";
  CappedService capped("quiz_descriptors");
  const auto me = support::Register("descriptor-owner");
  const support::Headers auth = {{"Authorization", "Bearer " + me.token}};

  std::vector<std::unique_ptr<Conn>> idle;
  for (int i = 0; i < kIdle; ++i) idle.push_back(std::make_unique<Conn>(std::chrono::seconds(10)));
  // Time for the service to take them all off the backlog.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // New clients are answered, also by routes that need the database.
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    Conn fresh(std::chrono::seconds(10));
    const auto created = fresh.Exchange("POST", "/program", auth,
                                        reliability::ProgramVersion::Numbered("fd", i).Json());
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id(created.Json().at("id").as_string());
    EXPECT_EQ(fresh.Exchange("GET", "/program/" + id, auth).status, 200);
  }
  EXPECT_EQ(support::Request("POST", "/auth/login", {{"Content-Type", "application/json"}},
                             R"({"username":"descriptor-owner","password":"secret-pass"})")
                .status,
            200);

  // Room was made by closing the longest idle connections; the latest stay.
  int closed = 0;
  for (auto& conn : idle) closed += conn->ClosedByPeer();
  std::cout << "with an open-file limit of 256: " << closed << " of " << kIdle
            << " idle connections closed to make room\n";
  EXPECT_EQ(capped.Metric("quiz_http_connections_shed_total"), closed);
  EXPECT_EQ(capped.Metric("quiz_http_connections_refused_total"), 0);
  EXPECT_GT(closed, kIdle - 256);
  EXPECT_TRUE(idle.front()->ClosedByPeer());
  EXPECT_FALSE(idle.back()->ClosedByPeer());
  EXPECT_EQ(idle.back()->Exchange("GET", "/program?limit=1", auth).status, 200);
}

// Probes on fresh connections, one every 100 ms: GET /program/:id with a token.
struct Probes {
  int answered = 0;  // 200 within 1 s
  int total = 0;
  long long median_ms = 0, worst_ms = 0;
  std::string failures;
};

Probes Probe(const support::Headers& auth, const std::string& program, int count) {
  Probes probes;
  std::vector<long long> took;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    int status = 0;
    try {
      support::Conn conn(std::chrono::seconds(10));
      status = conn.Exchange("GET", "/program/" + program, auth).status;
    } catch (const std::exception& e) {
      probes.failures += std::string(e.what()) + "\n";
    }
    took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    ++probes.total;
    if (status == 200 && took.back() < 1000) {
      ++probes.answered;
    } else {
      probes.failures += "status " + std::to_string(status) + " after " + std::to_string(took.back()) + " ms\n";
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100));
  }
  std::sort(took.begin(), took.end());
  probes.median_ms = took[took.size() / 2];
  probes.worst_ms = took.back();
  return probes;
}

TEST(Descriptors, ClientsHoldingUnfinishedRequestsCannotLockOthersOut) {
  constexpr long kFileLimit = 1024;
  constexpr int kProbes = 160;
  ASSERT_TRUE(reliability::RaiseFileLimit(1200 + 512)) << "the test itself needs the descriptors";
  CappedService capped("quiz_descriptors_slow", kFileLimit);
  const auto me = support::Register("slow-client-owner");
  const support::Headers auth = {{"Authorization", "Bearer " + me.token}};
  const auto created = support::Authed(me.token, "POST", "/program",
                                       reliability::ProgramVersion::Numbered("slow", 0).Json());
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string program(created.Json().at("id").as_string());

  // More connections than the cap (about 750 here), each with an unfinished
  // request that grows by a line or a byte every 5 s and would for minutes.
  struct Case {
    const char* name;
    size_t connections;
    std::string opening, unit;
  } const cases[] = {
      {"slow heads", 1200, "GET /program HTTP/1.1\r\nHost: a\r\n", "X-Slow: 1\r\n"},
      {"slow bodies", 300,
       "POST /program HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: 8388608\r\n\r\n{", " "},
      {"slow bodies past the cap", 1200,
       "POST /program HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: 8388608\r\n\r\n{", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double shed_before = capped.Metric("quiz_http_connections_shed_total");
    reliability::SlowClients slow(c.connections, 3030, c.opening, c.unit, std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Probes probes = Probe(auth, program, kProbes);
    const double shed = capped.Metric("quiz_http_connections_shed_total") - shed_before;
    std::cout << c.name << " (" << c.connections << ", open-file limit " << kFileLimit << "): "
              << probes.answered << " of " << probes.total << " probes answered 200 within 1 s, median "
              << probes.median_ms << " ms, slowest " << probes.worst_ms << " ms; " << shed
              << " connections closed for room, " << slow.Reopened() << " reopened by the clients\n";
    EXPECT_GE(probes.answered, kProbes * 99 / 100 + 1) << probes.failures;
    if (c.connections > 1000) EXPECT_GT(shed, 0) << "the cap was never reached";
  }
  // The attack over, the service is as it was.
  EXPECT_EQ(support::Authed(me.token, "GET", "/program/" + program).status, 200);
}

TEST(Descriptors, SlowAdminConnectionsLeaveTheApiItsDescriptors) {
  constexpr long kFileLimit = 1024;
  constexpr int kRequests = 120;
  ASSERT_TRUE(reliability::RaiseFileLimit(900 + kRequests + 512)) << "the test itself needs the descriptors";
  CappedService capped("quiz_descriptors_admin", kFileLimit);
  const auto me = support::Register("admin-slow-owner");
  const support::Headers auth = {{"Authorization", "Bearer " + me.token}};

  reliability::SlowClients slow(900, capped.admin, "GET /metrics HTTP/1.1\r\nHost: a\r\n", "X-Slow: 1\r\n",
                                std::chrono::seconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Requests that need the database, all at once, so that its pool opens connections.
  std::atomic<int> answered{0};
  std::mutex mu;
  std::string failures;
  std::vector<std::thread> clients;
  for (int i = 0; i < kRequests; ++i) {
    clients.emplace_back([&, i] {
      try {
        support::Conn conn(std::chrono::seconds(30));
        const auto res = i % 2 == 0 ? conn.Exchange("GET", "/program?limit=1", auth)
                                    : conn.Exchange("GET", "/user?limit=1", auth);
        if (res.status == 200) return void(++answered);
        std::lock_guard lock(mu);
        failures += std::to_string(res.status) + " " + res.body.substr(0, 200) + "\n";
      } catch (const std::exception& e) {
        std::lock_guard lock(mu);
        failures += std::string(e.what()) + "\n";
      }
    });
  }
  for (auto& t : clients) t.join();
  std::cout << "900 slow admin connections: " << answered.load() << " of " << kRequests
            << " API requests that need the database answered 200\n";
  EXPECT_EQ(answered.load(), kRequests) << failures;
  // The admin listener itself still answers a probe: a slow connection makes room.
  EXPECT_EQ(support::Request("GET", "/livez", {}, "", capped.admin).status, 200);
}

TEST(Deadlines, ARequestCutByItsDeadlineIsAnswered408AndLogged) {
  CappedService capped("quiz_descriptors_deadlines", 4096,
                       {{"REQUEST_HEAD_SECONDS", "1"}, {"BODY_STALL_SECONDS", "1"}});
  struct Case {
    const char* name;
    std::string opening, unit;  // the unit every 300 ms, for 3 s at most
    std::string logged;         // the method and path of its access-log line
  } const cases[] = {
      {"a head that takes too long", "GET /program/slow-head?x=1 HTTP/1.1\r\nHost: a\r\n", "X-Slow: 1\r\n",
       "GET      \"/program/slow-head?x=1\""},
      {"a body that stalls", "POST /program/slow-body HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc", "",
       "POST     \"/program/slow-body\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn(std::chrono::seconds(10));
    conn.Send(c.opening);
    for (int i = 0; i < 10 && !c.unit.empty() && conn.Send(c.unit) && !conn.ClosedByPeer(std::chrono::milliseconds(300));)
      ++i;
    const auto answer = conn.Read();
    EXPECT_EQ(answer.status, 408) << answer.body;
    EXPECT_EQ(answer.Header("Connection"), "close");
    ASSERT_TRUE(capped.service->WaitForOutput(c.logged, std::chrono::seconds(5))) << capped.service->Stdout();
    const std::string out = capped.service->Stdout();
    const size_t at = out.find(c.logged);
    const std::string line = out.substr(out.rfind('\n', at) + 1, at - out.rfind('\n', at) - 1);
    EXPECT_NE(line.find("| 408 |"), std::string::npos) << line;
  }
}

}  // namespace
