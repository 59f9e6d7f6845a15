// GET /metrics of the real binary read while something moves each figure:
// requests held on a row lock (in flight, open connections, the pool's
// connections and waiters), failing statements, refused logins, and password
// hashes waiting for a hashing thread.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/bcrypt.hpp"
#include "tests/e2e/admin/admin_service.hpp"
#include "tests/support/support.hpp"

namespace {

using admin_test::AdminService;
using support::Response;

constexpr const char* kProgram =
    R"({"course":"c","subject":"held","content":"x","tag":["web"],"status":"on","publish_at":"2024-05-01"})";

std::string Credentials(const std::string& username, const std::string& password) {
  return boost::json::serialize(boost::json::object{{"username", username}, {"password", password}});
}

Response Login(const std::string& username, const std::string& password) {
  return support::Request("POST", "/auth/login", {{"Content-Type", "application/json"}},
                          Credentials(username, password));
}

TEST(Metrics, RequestsHeldOnARowLockShowAsInFlightOpenConnectionsAndPoolWaiters) {
  constexpr const char* kDb = "quiz_metrics_held";
  constexpr int kPool = 64;       // the pool's connections at most
  constexpr int kHeld = kPool + 6;  // so that six wait for a connection
  AdminService admin(kDb);
  const Response scrape = admin.Get("/metrics");
  ASSERT_EQ(scrape.status, 200);
  EXPECT_TRUE(scrape.Header("Content-Type").starts_with("text/plain; version=0.0.4")) << scrape.Header("Content-Type");

  const auto me = support::Register("held-owner");
  const Response created = support::Authed(me.token, "POST", "/program", kProgram);
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string program(created.Json().at("id").as_string());
  const std::string target = "/program/" + program;
  // Once the set-up's connections have closed nothing is held.
  EXPECT_EQ(admin.WaitForMetric("quiz_http_connections_open", 0), 0);

  support::TestDbSession holder(kDb);
  holder.Run("START TRANSACTION");
  holder.Run("SELECT * FROM program WHERE id='" + program + "' FOR UPDATE");
  std::vector<int> statuses(kHeld);
  std::vector<std::thread> writers;
  for (int i = 0; i < kHeld; ++i) {
    writers.emplace_back([&, i] {
      statuses[i] = support::Request("PUT", target, {{"Authorization", "Bearer " + me.token}}, kProgram).status;
    });
  }
  // Steady once every pool connection waits in the database on the lock.
  int updating = 0;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       updating < kPool && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    updating = std::stoi(support::TestDb::Scalar(
        kDb, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'UPDATE `program`%'"));
  }
  EXPECT_EQ(updating, kPool);
  EXPECT_EQ(admin.WaitForMetric("quiz_db_waiters", kHeld - kPool), kHeld - kPool);
  const std::string held = admin.Scrape();
  const struct {
    const char* series;
    double value;
  } while_held[] = {
      {"quiz_http_requests_in_flight", kHeld},     {"quiz_http_connections_open", kHeld},
      {"quiz_db_connections{state=\"open\"}", kPool}, {"quiz_db_connections{state=\"in_use\"}", kPool},
      {"quiz_db_connections{state=\"idle\"}", 0},   {"quiz_db_waiters", kHeld - kPool},
  };
  for (const auto& c : while_held) EXPECT_EQ(AdminService::Value(held, c.series), c.value) << c.series;

  holder.Run("COMMIT");
  for (auto& w : writers) w.join();
  for (int i = 0; i < kHeld; ++i) EXPECT_EQ(statuses[i], 200) << "writer " << i;
  EXPECT_EQ(admin.WaitForMetric("quiz_http_connections_open", 0), 0);
  const std::string after = admin.Scrape();
  const struct {
    const char* series;
    double value;
  } afterwards[] = {
      {"quiz_http_requests_in_flight", 0},          {"quiz_db_waiters", 0},
      {"quiz_db_connections{state=\"open\"}", kPool}, {"quiz_db_connections{state=\"in_use\"}", 0},
      {"quiz_db_connections{state=\"idle\"}", kPool},
  };
  for (const auto& c : afterwards) EXPECT_EQ(AdminService::Value(after, c.series), c.value) << c.series;
}

TEST(Metrics, FailedStatementsAndThrottledLoginsAreCounted) {
  auto options = support::Service::Defaults("quiz_metrics_counts");
  options.env["LOGIN_FAILURES_PER_NAME"] = "2";
  AdminService admin(options);
  support::Register("counted");
  const double errors = admin.Metric("quiz_db_errors_total");

  // A taken name fails on the unique index: one failed statement.
  const Response again = support::Request("POST", "/auth/register", {{"Content-Type", "application/json"}},
                                          R"({"username":"counted","password":"p","name":"n"})");
  EXPECT_EQ(again.status, 400) << again.body;
  EXPECT_EQ(admin.Metric("quiz_db_errors_total"), errors + 1);
  // A name without an account is "record not found", which is no error.
  EXPECT_EQ(Login("nobody", "guess").status, 400);
  EXPECT_EQ(admin.Metric("quiz_db_errors_total"), errors + 1);

  EXPECT_EQ(admin.Metric("quiz_login_throttled_total"), 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Login("counted", "guess").status, 400);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Login("counted", "secret-pass").status, 429);
  EXPECT_EQ(admin.Metric("quiz_login_throttled_total"), 3);
}

TEST(Metrics, HashesWaitingForAHashingThreadShowAsTheQueueDepth) {
  constexpr const char* kDb = "quiz_metrics_hashing";
  constexpr int kWaiting = 3;
  // The hashing pool has a thread per core of the machine; the service runs on
  // one core, so that the hashes it runs at once take long enough to be seen.
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int logins = threads + kWaiting;
  auto options = support::Service::Defaults(kDb);
  options.env["PASSWORD_HASH_QUEUE"] = std::to_string(logins + 1);
  // The logins of one account at once are more than the per-name limit, which counts them.
  options.env["LOGIN_FAILURES_PER_NAME"] = std::to_string(logins + 1);
  cpu_set_t before, one;
  sched_getaffinity(0, sizeof before, &before);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  sched_setaffinity(0, sizeof one, &one);  // inherited by the service
  AdminService admin(options);
  sched_setaffinity(0, sizeof before, &before);

  support::Register("hashing", "slow-pass");
  const auto slow = crypto::PasswordHasher().Hash("slow-pass", 12);
  ASSERT_TRUE(slow.has_value());
  support::TestDb::Exec(kDb, "UPDATE user SET password='" + *slow + "' WHERE username='hashing'");
  EXPECT_EQ(admin.Metric("quiz_password_hash_queue_depth"), 0);

  std::vector<int> statuses(logins);
  std::vector<std::thread> clients;
  for (int i = 0; i < logins; ++i) clients.emplace_back([&, i] { statuses[i] = Login("hashing", "slow-pass").status; });
  EXPECT_EQ(admin.WaitForMetric("quiz_password_hash_queue_depth", kWaiting, std::chrono::seconds(60)), kWaiting);
  for (auto& c : clients) c.join();
  for (int i = 0; i < logins; ++i) EXPECT_EQ(statuses[i], 200) << "login " << i;
  EXPECT_EQ(admin.Metric("quiz_password_hash_queue_depth"), 0);
}

}  // namespace
