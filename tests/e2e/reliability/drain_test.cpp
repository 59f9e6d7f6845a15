// A stop under load loses nothing: after SIGTERM every request sent on an
// accepted connection gets a whole answer, new connections are refused, the
// process exits 0 within its grace period, and a new start serves again.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/e2e/reliability/client.hpp"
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
        std::unique_ptr<reliability::Conn> conn;
        try {
          conn = std::make_unique<reliability::Conn>(std::chrono::seconds(15));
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
  while (answered.load() < 500) std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

}  // namespace
