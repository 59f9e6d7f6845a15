// Password hashing under a flood of logins and registrations, against the real
// binary with a hashing queue of two: what does not fit answers 503 at once,
// routes that hash nothing keep answering, and exactly the bound is admitted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/bcrypt.hpp"
#include "tests/support/support.hpp"

namespace {

using support::Response;
using Clock = std::chrono::steady_clock;

constexpr const char* kDb = "quiz_hash_queue";
const std::string kBusy = R"({"error":"server busy, try again later"})";

std::string Credentials(const std::string& username, const std::string& password) {
  return boost::json::serialize(boost::json::object{
      {"username", username}, {"password", password}, {"name", "Queue Tester"}});
}

TEST(HashQueue, PastItsBoundLoginAndRegistrationAnswer503WhileOtherRoutesServe) {
  support::ServiceOptions options = support::Service::Defaults(kDb);
  options.env["PASSWORD_HASH_QUEUE"] = "2";
  // The registrations all come from one address.
  options.env["REGISTRATIONS_PER_ADDRESS"] = "100000";
  options.env["LOGIN_FAILURES_PER_NAME"] = "100";
  support::Service service(options);
  const support::Account caller = support::Register("queue-caller", "queue-pass");
  const support::Headers json = {{"Content-Type", "application/json"}};

  // 32 clients log in (with the right password, so the throttle never counts
  // a failure; its limit is raised above the logins at once, which it counts)
  // or register, each as fast as answers come, for two seconds.
  std::map<std::string, std::map<int, int>> statuses;  // route -> status -> count
  std::mutex mu;
  std::atomic<bool> stop{false};
  std::atomic<int> bad_busy{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 32; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        const bool login = t % 2 == 0;
        const std::string route = login ? "/auth/login" : "/auth/register";
        const std::string body =
            login ? Credentials("queue-caller", "queue-pass")
                  : Credentials("queue-" + std::to_string(t) + "-" + std::to_string(i), "pass");
        Response res = support::Request("POST", route, json, body);
        if (res.status == 503 && (res.body != kBusy || res.Header("Retry-After") != "1"))
          ++bad_busy;
        std::lock_guard lock(mu);
        ++statuses[route][res.status];
      }
    });
  }
  // Meanwhile routes that hash nothing answer promptly.
  const auto until = Clock::now() + std::chrono::seconds(2);
  Clock::duration slowest{};
  int served = 0;
  while (Clock::now() < until) {
    const auto start = Clock::now();
    EXPECT_EQ(support::Authed(caller.token, "GET", "/program").status, 200);
    slowest = std::max(slowest, Clock::now() - start);
    ++served;
  }
  stop = true;
  for (auto& c : clients) c.join();

  std::cout << "under the flood: " << served << " other requests, slowest "
            << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
  for (const auto& [route, counts] : statuses) {
    std::cout << "; " << route;
    for (const auto& [status, count] : counts) std::cout << " " << status << " x" << count;
  }
  std::cout << "\n";
  EXPECT_LT(slowest, std::chrono::seconds(1));
  EXPECT_EQ(bad_busy, 0);
  for (const std::string route : {"/auth/login", "/auth/register"}) {
    SCOPED_TRACE(route);
    const auto& counts = statuses[route];
    EXPECT_GT(counts.count(200) ? counts.at(200) : 0, 0);
    EXPECT_GT(counts.count(503) ? counts.at(503) : 0, 0);
    EXPECT_EQ(counts.size(), 2u) << "only 200 and 503 expected";
  }
  // Refused logins were not counted as failures: the account still logs in.
  EXPECT_EQ(support::Request("POST", "/auth/login", json, Credentials("queue-caller", "queue-pass"))
                .status,
            200);
}

// Logins and registrations each have a share of PASSWORD_HASH_QUEUE: while 32
// clients of one kind keep theirs full (and are answered 503 past it), as many
// clients of the other kind as its share holds are never refused.
TEST(HashQueue, AFloodOfOneKindNeverRefusesTheOther) {
  constexpr int kShare = 4;
  support::ServiceOptions options = support::Service::Defaults("quiz_hash_queue_shares");
  options.env["PASSWORD_HASH_QUEUE"] = std::to_string(kShare);
  options.env["REGISTRATIONS_PER_ADDRESS"] = "100000";
  support::Service service(options);
  support::Register("share-caller", "share-pass");
  const support::Headers json = {{"Content-Type", "application/json"}};
  std::atomic<int> sequence{0};
  const auto send = [&](bool login) {
    const std::string body = login ? Credentials("share-caller", "share-pass")
                                   : Credentials("share-" + std::to_string(sequence++), "pass");
    return support::Request("POST", login ? "/auth/login" : "/auth/register", json, body);
  };

  for (const bool flood_logins : {false, true}) {
    SCOPED_TRACE(flood_logins ? "logins flood" : "registrations flood");
    std::atomic<bool> stop{false};
    std::atomic<int> flood_busy{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 32; ++t) {
      flood.emplace_back([&] {
        while (!stop) {
          if (send(flood_logins).status == 503) ++flood_busy;
        }
      });
    }
    std::map<int, int> others;  // status -> count
    std::mutex mu;
    std::vector<std::thread> probes;
    for (int t = 0; t < kShare; ++t) {
      probes.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          const int status = send(!flood_logins).status;
          std::lock_guard lock(mu);
          ++others[status];
        }
      });
    }
    for (auto& p : probes) p.join();
    stop = true;
    for (auto& c : flood) c.join();
    std::cout << (flood_logins ? "logins" : "registrations") << " flood: " << flood_busy
              << " answered 503; the other kind:";
    for (const auto& [status, count] : others) std::cout << " " << status << " x" << count;
    std::cout << "\n";
    EXPECT_GT(flood_busy, 0);
    EXPECT_EQ(others[200], 10 * kShare);
  }
}

// Logins of an account whose stored hash has cost 14 (about a second of one
// core each) arrive together: the first PASSWORD_HASH_QUEUE of them are still
// hashing when the last arrives, so exactly that many are admitted, and every
// other one is answered 503. Once they are done the same holds again.
TEST(HashQueue, ExactlyItsBoundOfHashesIsAdmittedAtOnce) {
  constexpr int kBound = 2;
  constexpr int kLogins = kBound + 6;
  support::ServiceOptions options = support::Service::Defaults("quiz_hash_queue_bound");
  options.env["PASSWORD_HASH_QUEUE"] = std::to_string(kBound);
  support::Service service(options);
  support::Register("slow-hash", "slow-pass");
  const auto slow = crypto::PasswordHasher().Hash("slow-pass", 14);
  ASSERT_TRUE(slow.has_value());
  support::TestDb::Exec("quiz_hash_queue_bound",
                        "UPDATE user SET password='" + *slow + "' WHERE username='slow-hash'");
  const support::Headers json = {{"Content-Type", "application/json"}};

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Response> answers(kLogins);
    std::vector<std::thread> clients;
    for (int i = 0; i < kLogins; ++i) {
      clients.emplace_back([&, i] {
        answers[i] =
            support::Request("POST", "/auth/login", json, Credentials("slow-hash", "slow-pass"));
      });
    }
    for (auto& c : clients) c.join();
    std::map<int, int> counts;
    for (const Response& res : answers) {
      ++counts[res.status];
      if (res.status == 503) {
        EXPECT_EQ(res.body, kBusy);
      }
    }
    EXPECT_EQ(counts[200], kBound);
    EXPECT_EQ(counts[503], kLogins - kBound);
  }
}

}  // namespace
