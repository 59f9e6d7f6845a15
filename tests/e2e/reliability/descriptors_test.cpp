// Under a low open-file limit idle connections cannot lock new clients out: the
// service caps its connections below the limit, keeps descriptors for its
// database connections, and closes the longest idle connection for a new one.
// With every connection busy a new one is answered 503 and closed at once. The
// admin listener's figures count both.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/e2e/reliability/file_limit.hpp"
#include "tests/support/http.hpp"
#include "tests/e2e/reliability/records.hpp"
#include "tests/support/support.hpp"

namespace {

using support::Conn;
using Clock = std::chrono::steady_clock;

// A service with an open-file limit of 256 and its admin listener: connections
// are capped at fewer than 256 - 128.
struct CappedService {
  static constexpr long kFileLimit = 256;
  unsigned admin = support::FreePort();
  std::unique_ptr<support::Service> service;

  explicit CappedService(const std::string& db) {
    auto options = support::Service::Defaults(db);
    options.file_limit = kFileLimit;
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

TEST(Descriptors, AtTheCapWithEveryConnectionBusyANewOneIsAnswered503AndClosedAtOnce) {
  // More connections than the cap can hold, each in the middle of a request
  // head: a connection that has sent part of a request is busy, not idle.
  constexpr int kBusy = 160;
  ASSERT_TRUE(reliability::RaiseFileLimit(kBusy + 256)) << "the test itself needs the descriptors";
  CappedService capped("quiz_descriptors_busy");
  std::vector<std::unique_ptr<Conn>> busy;
  for (int i = 0; i < kBusy; ++i) {
    busy.push_back(std::make_unique<Conn>(std::chrono::seconds(10)));
    busy.back()->Send("GET /program?limit=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  // Each one is either served (open) or refused.
  double open = 0, refused = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
    open = capped.Metric("quiz_http_connections_open");
    refused = capped.Metric("quiz_http_connections_refused_total");
    if (open + refused == kBusy) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::cout << "with an open-file limit of 256: " << open << " busy connections served, " << refused
            << " refused\n";
  EXPECT_EQ(open + refused, kBusy);
  EXPECT_GE(refused, kBusy - (CappedService::kFileLimit - 128));
  EXPECT_EQ(capped.Metric("quiz_http_connections_shed_total"), 0) << "a busy connection was closed for room";

  // Nothing is idle to make room: a new client is told so at once and closed.
  Conn fresh(std::chrono::seconds(10));
  const auto start = Clock::now();
  const std::string answer = fresh.ReadToClose();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
  EXPECT_LT(took.count(), 5000) << "not closed after its answer";
  EXPECT_EQ(capped.Metric("quiz_http_connections_refused_total"), refused + 1);

  // The oldest busy connection was served all along: the rest of its request is answered.
  ASSERT_TRUE(busy.front()->Send("\r\n"));
  EXPECT_EQ(busy.front()->Read().status, 401);
}

}  // namespace
