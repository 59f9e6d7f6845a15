// A stop under load loses nothing: after SIGTERM every request sent on an
// accepted connection gets a whole answer, new connections are refused, the
// process exits 0 within its grace period, and a new start serves again. A
// stop waits only for requests being served, not for clients that hold an
// unfinished request. A request held past the grace does not hold the stop up,
// and the exit says it was cut; while a stop waits, readiness says so, and a
// second signal ends the process at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http.hpp"
#include "tests/e2e/reliability/records.hpp"
#include "tests/support/support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

TEST(GracefulStop, EveryRequestOnAnAcceptedConnectionIsAnswered) {
  constexpr const char* kDb = "quiz_drain";
  constexpr int kClients = 32;
  auto options = support::Service::Defaults(kDb);
  options.env["SHUTDOWN_GRACE_SECONDS"] = "10";
  auto service = std::make_unique<support::Service>(options);
  const auto me = support::Register("drain-owner");
  const support::Headers auth = {{"Authorization", "Bearer " + me.token}};

  std::atomic<bool> signalled{false};
  std::atomic<int> answered{0}, answered_after{0}, lost{0}, refused{0}, closing{0};
  std::mutex mu;
  std::string failures;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      for (int n = 0;; ++n) {
        std::unique_ptr<support::Conn> conn;
        try {
          conn = std::make_unique<support::Conn>(std::chrono::seconds(15));
        } catch (const std::exception&) {
          if (signalled) ++refused;
          return;  // nothing listens any more
        }
        const bool opened_after_signal = signalled;
        for (bool first = true;; ++n, first = false) {
          // Reads and writes alike; a write whose answer were lost would be retried by a real client.
          auto res = n % 4 == 0 ? conn->Exchange("POST", "/program", auth,
                                                 reliability::ProgramVersion::Numbered("d" + std::to_string(i), n).Json())
                                : conn->Exchange("GET", "/program?limit=5", auth);
          if (res.status == 0 && first && opened_after_signal) {
            // Completed by the kernel after the listener took its last
            // connection and before it closed: reset unread, as refused.
            ++refused;
            return;
          }
          if (res.status != 200) {
            ++lost;  // sent on an accepted connection, and no whole answer came
            std::lock_guard lock(mu);
            failures += "status " + std::to_string(res.status) + " after " + std::to_string(n) +
                        " requests" + (signalled ? " (after the signal)" : "") + ": " + res.body.substr(0, 200) + "\n";
            return;
          }
          ++answered;
          if (signalled) ++answered_after;
          if (res.Header("Connection") == "close") {
            ++closing;
            break;  // the server said so: open a new connection
          }
        }
      }
    });
  }
  const auto busy_until = Clock::now() + std::chrono::seconds(60);
  while (answered.load() < 500 && lost.load() == 0 && Clock::now() < busy_until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(answered.load(), 500) << "the load did not get going; " << failures;
  const auto stop = Clock::now();
  signalled = true;
  ASSERT_EQ(::kill(service->Pid(), SIGTERM), 0);
  const auto status = service->Wait(std::chrono::seconds(12));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop);
  for (auto& t : clients) t.join();

  ASSERT_TRUE(status.has_value()) << "still running after the grace period";
  EXPECT_EQ(*status, 0) << service->Stderr().substr(0, 8000);
  EXPECT_LT(took.count(), 10000);
  EXPECT_EQ(lost.load(), 0) << failures << service->Stdout().substr(0, 4000);
  EXPECT_EQ(refused.load(), kClients) << "every client ends on a refused connection";
  EXPECT_GE(closing.load(), 1);
  std::printf("answered %d (%d after SIGTERM), lost %d, exit %d after %lld ms\n", answered.load(),
              answered_after.load(), lost.load(), *status, static_cast<long long>(took.count()));

  // A second start on the same database serves again.
  support::Service again(options);
  EXPECT_EQ(support::Authed(me.token, "GET", "/program").status, 200);
}

// A service whose one request is held on a row lock of a transaction of the
// test's own, the PUT confirmed waiting inside the database.
struct HeldRequest {
  static constexpr const char* kDb = "quiz_drain_held";
  std::unique_ptr<support::Service> service;
  std::unique_ptr<support::TestDbSession> holder;
  std::thread writer;
  int status = -1;  // of the held PUT; 0 when no answer came

  explicit HeldRequest(support::ServiceOptions options) {
    service = std::make_unique<support::Service>(std::move(options));
    const auto me = support::Register("held-owner");
    const auto created = support::Authed(me.token, "POST", "/program",
                                         reliability::ProgramVersion::Numbered("held", 0).Json());
    if (created.status != 200) throw std::runtime_error("create: " + created.body);
    const std::string program(created.Json().at("id").as_string());
    holder = std::make_unique<support::TestDbSession>(kDb);
    holder->Run("START TRANSACTION");
    holder->Run("SELECT * FROM program WHERE id='" + program + "' FOR UPDATE");
    writer = std::thread([this, program, token = me.token] {
      support::Conn conn(std::chrono::seconds(60));
      status = conn.Exchange("PUT", "/program/" + program, {{"Authorization", "Bearer " + token}},
                             reliability::ProgramVersion::Numbered("held", 1).Json())
                   .status;
    });
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Waiting() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~HeldRequest() { Release(); }
  // Ends the transaction (and so the PUT, if the service still runs); returns the PUT's status.
  int Release() {
    holder.reset();
    if (writer.joinable()) writer.join();
    return status;
  }
  static int Waiting() {
    return std::stoi(support::TestDb::Scalar(
        kDb, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'UPDATE `program`%'"));
  }
};

support::ServiceOptions HeldOptions(const std::string& grace_seconds) {
  auto options = support::Service::Defaults(HeldRequest::kDb);
  options.env["SHUTDOWN_GRACE_SECONDS"] = grace_seconds;
  return options;
}

TEST(GracefulStop, ARequestHeldPastTheGraceDoesNotHoldTheStopUp) {
  HeldRequest held(HeldOptions("1"));
  ASSERT_EQ(HeldRequest::Waiting(), 1);
  const auto stop = Clock::now();
  ASSERT_EQ(::kill(held.service->Pid(), SIGTERM), 0);
  // The grace plus a margin for a loaded machine, and the request is still held.
  const auto status = held.service->Wait(std::chrono::seconds(1 + 5));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop);
  ASSERT_TRUE(status.has_value()) << "still running 6 s after SIGTERM with a grace of 1 s";
  EXPECT_EQ(*status, 1) << "a stop that cut a request exits as a failure";
  EXPECT_NE(held.service->Stderr().find(" stop: the grace of 1 s ended with 1 request in flight, cut\n"),
            std::string::npos)
      << held.service->Stderr();
  EXPECT_GE(took.count(), 1000) << "ended before the grace was over";
  EXPECT_EQ(HeldRequest::Waiting(), 1) << "the held request ended first, which proves nothing";
  std::printf("exit %d %lld ms after SIGTERM with a request held\n", *status, static_cast<long long>(took.count()));
  EXPECT_EQ(held.Release(), 0) << "the held request cannot have been answered";
}

TEST(GracefulStop, AStopWaitsForTheServedRequestsButNotForUnfinishedOnes) {
  HeldRequest held(HeldOptions("20"));
  ASSERT_EQ(HeldRequest::Waiting(), 1);
  // A client in the middle of a request head, sending a line now and then.
  support::Conn partial(std::chrono::seconds(30));
  ASSERT_TRUE(partial.Send("GET /program HTTP/1.1\r\nHost: a\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto stop = Clock::now();
  ASSERT_EQ(::kill(held.service->Pid(), SIGTERM), 0);
  EXPECT_TRUE(partial.Send("X-Slow: 1\r\n"));
  const std::string cut = partial.ReadToClose();
  EXPECT_TRUE(cut.empty() || cut.starts_with("HTTP/1.1 503 ")) << cut;
  EXPECT_FALSE(partial.WentQuiet()) << "the unfinished request was kept open";
  EXPECT_FALSE(held.service->Wait(std::chrono::milliseconds(500)).has_value()) << "the served request was not waited for";
  EXPECT_EQ(held.Release(), 200) << "the served request was not answered";
  const auto status = held.service->Wait(std::chrono::seconds(10));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop);
  ASSERT_TRUE(status.has_value()) << "still running after the served request was answered";
  EXPECT_EQ(*status, 0);
  EXPECT_LT(took.count(), 15000) << "the stop waited for the grace of 20 s";
  std::printf("exit %d %lld ms after SIGTERM, the held request released after about 700 ms\n", *status,
              static_cast<long long>(took.count()));
}

TEST(GracefulStop, WhileAStopWaitsReadinessSaysSoAndASecondSignalEndsItAtOnce) {
  const unsigned admin = support::FreePort();
  auto options = HeldOptions("60");
  options.env["ADMIN_ADDR"] = "127.0.0.1:" + std::to_string(admin);
  HeldRequest held(options);
  ASSERT_EQ(HeldRequest::Waiting(), 1);
  auto get = [&](const std::string& path) { return support::Request("GET", path, {}, "", admin); };
  auto draining = [&] { return support::MetricValue(get("/metrics").body, "quiz_draining"); };
  EXPECT_EQ(get("/readyz").status, 200);
  EXPECT_EQ(draining(), 0);

  ASSERT_EQ(::kill(held.service->Pid(), SIGTERM), 0);
  // The admin listener keeps answering while the API drains.
  support::Response ready = get("/readyz");
  for (const auto until = Clock::now() + std::chrono::seconds(10); ready.status == 200 && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ready = get("/readyz");
  }
  EXPECT_EQ(ready.status, 503);
  EXPECT_EQ(ready.body, "draining\n");
  EXPECT_EQ(draining(), 1);
  EXPECT_EQ(support::MetricValue(get("/metrics").body, "quiz_http_requests_in_flight"), 1);
  EXPECT_EQ(get("/livez").status, 200);
  EXPECT_FALSE(held.service->Wait(std::chrono::milliseconds(500)).has_value()) << "the stop did not wait";

  const auto second = Clock::now();
  ASSERT_EQ(::kill(held.service->Pid(), SIGTERM), 0);
  const auto status = held.service->Wait(std::chrono::seconds(5));
  ASSERT_TRUE(status.has_value()) << "a second SIGTERM did not end the process";
  std::printf("exit %d %lld ms after the second SIGTERM\n", *status,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - second).count()));
  EXPECT_EQ(HeldRequest::Waiting(), 1) << "the held request ended first, which proves nothing";
}

}  // namespace
