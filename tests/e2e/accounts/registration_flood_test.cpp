// One client floods POST /auth/register from one address: past the
// registration limit it is refused without hashing, and logins from other
// addresses keep succeeding meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.hpp"

namespace {

using support::Response;
using Clock = std::chrono::steady_clock;

// The flooder, the proxy and the login clients all use loopback addresses, so one machine can
// appear to the service as many separate clients.
constexpr const char* kFlooder = "127.0.0.50";
constexpr const char* kProxy = "127.0.0.9";
const std::string kRefused = R"({"error":"too many registration attempts"})";
const support::Headers kJson = {{"Content-Type", "application/json"}};

std::string Credentials(const std::string& username, const std::string& password) {
  return boost::json::serialize(
      boost::json::object{{"username", username}, {"password", password}, {"name", "Flood"}});
}

// The extra headers follow Content-Type, and from is the address the request is sent from. The
// last checks use both to pose as a client behind the proxy.
Response Register(const std::string& from, const std::string& username,
                  const support::Headers& extra = {}) {
  support::Headers headers = kJson;
  headers.insert(headers.end(), extra.begin(), extra.end());
  return support::Request("POST", "/auth/register", headers, Credentials(username, "pass"), 3030,
                          from);
}

TEST(RegistrationFlood, LoginsFromOtherAddressesSucceedWhileOneAddressFloods) {
  constexpr int kFlooders = 120, kLoginClients = 8;
  constexpr auto kFlood = std::chrono::seconds(15);
  support::ServiceOptions options = support::Service::Defaults("quiz_registration_flood");
  // Without this the service would have no reason to believe the X-Forwarded-For header used in
  // the last two checks.
  options.env["TRUSTED_PROXIES"] = kProxy;
  support::Service service(options);
  // The accounts must exist before the flood starts, since the login clients only log in.
  for (int t = 0; t < kLoginClients; ++t)
    support::Register("student-" + std::to_string(t), "student-pass");

  std::atomic<bool> stop{false};
  std::atomic<int> sequence{0}, bad_refusals{0};
  std::map<int, int> registrations, logins;  // status -> count
  std::mutex mu;
  std::vector<std::thread> clients;
  for (int t = 0; t < kFlooders; ++t) {
    clients.emplace_back([&] {
      while (!stop) {
        // The shared counter makes every name new, so a refusal cannot be put down to a duplicate
        // name.
        Response res = Register(kFlooder, "flood-" + std::to_string(sequence++));
        if (res.status == 429 && (res.body != kRefused || !res.HasHeader("Retry-After")))
          ++bad_refusals;
        // Taken only after the answer is in, so the requests themselves still run side by side.
        std::lock_guard lock(mu);
        ++registrations[res.status];
      }
    });
  }
  for (int t = 0; t < kLoginClients; ++t) {
    clients.emplace_back([&, t] {
      // Each login client has its own address and account, so they share no per-address or
      // per-name limit with each other or with the flooder.
      const std::string from = "127.0.1." + std::to_string(t + 1);
      const std::string body = Credentials("student-" + std::to_string(t), "student-pass");
      while (!stop) {
        Response res = support::Request("POST", "/auth/login", kJson, body, 3030, from);
        {
          std::lock_guard lock(mu);
          ++logins[res.status];
        }
        // The pause caps each client at about 150 logins in 15 seconds, keeping the logins a light
        // load beside the flood.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  std::this_thread::sleep_for(kFlood);
  stop = true;
  // Once all threads have joined, the maps can be read without the lock.
  for (auto& c : clients) c.join();

  int login_total = 0;
  for (const auto& [status, count] : logins) login_total += count;
  std::cout << "15 s of " << kFlooders << " concurrent registrations from one address:";
  for (const auto& [status, count] : registrations) std::cout << " " << status << " x" << count;
  std::cout << "; logins from " << kLoginClients << " other addresses:";
  for (const auto& [status, count] : logins) std::cout << " " << status << " x" << count;
  std::cout << "\n";

  // At least 95 percent in whole numbers: of 200 logins 190 must succeed, as 19,000 >= 19,000.
  EXPECT_GE(logins[200] * 100, login_total * 95);
  // With no logins at all the check above would hold as 0 >= 0, so a minimum is required too.
  EXPECT_GT(login_total, 100);
  // At most the default limit of accounts was created; the rest was refused
  // (429) or, while the first ones hashed, found the hashing queue full (503).
  EXPECT_LE(registrations[200], 100);
  EXPECT_GT(registrations[429], 0);
  for (const auto& [status, count] : registrations)
    EXPECT_TRUE(status == 200 || status == 429 || status == 503) << status << " x" << count;
  EXPECT_EQ(bad_refusals, 0);
  // The table must agree with the answers: one row for each 200, and none left by a refused
  // request.
  EXPECT_EQ(support::TestDb::Scalar("quiz_registration_flood",
                                    "SELECT COUNT(*) FROM user WHERE username LIKE 'flood-%'"),
            std::to_string(registrations[200]));

  // The flooder behind a trusted proxy is still refused; another client of the proxy is not.
  EXPECT_EQ(Register(kProxy, "via-proxy-1", {{"X-Forwarded-For", kFlooder}}).status, 429);
  // Both requests come from the proxy's address, so the different outcome shows that the limit
  // follows the forwarded address.
  EXPECT_EQ(Register(kProxy, "via-proxy-2", {{"X-Forwarded-For", "203.0.113.7"}}).status, 200);
}

}  // namespace
