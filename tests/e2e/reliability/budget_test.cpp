// Clients that hold unfinished requests cannot make the service hold more than
// its memory budget: past it the oldest of them are refused with 503, probes
// are served meanwhile, and the memory goes back to the system when they close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/reliability/file_limit.hpp"
#include "tests/e2e/reliability/records.hpp"
#include "tests/support/http.hpp"
#include "tests/support/support.hpp"

namespace reliability {
namespace {

using support::Conn;

constexpr long kBudgetMiB = 96;
constexpr long kMiB = 1024;  // in KiB, as the resident sizes are read

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine instead of reusing or returning it.
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif

class Budget : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    file_limit_raised = RaiseFileLimit(12'000);
    auto options = support::Service::Defaults("quiz_budget");
    options.env["CLIENT_MEMORY_MIB"] = std::to_string(kBudgetMiB);
    service = new support::Service(options);
    caller = new support::Account(support::Register("budget-caller", "budget-pass"));
    auto program = support::Authed(caller->token, "POST", "/program",
                                   ProgramVersion::Numbered("budget", 0).Json());
    ASSERT_EQ(program.status, 200) << program.body;
    program_id = new std::string(program.Json().at("id").as_string());
  }
  static void TearDownTestSuite() {
    delete service;
    delete caller;
    delete program_id;
  }

  static size_t Refusals() {
    const std::string out = service->Stdout();
    size_t n = 0;
    for (size_t at = out.find("| 503 |"); at != std::string::npos; at = out.find("| 503 |", at + 1))
      ++n;
    return n;
  }

  static void ExpectProbesServed() {
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(support::Authed(caller->token, "GET", "/program/" + *program_id).status, 200);
  }

  // Holds the `count` connections that `open` opens, each with an unfinished
  // request; checks that some are refused, that probes pass while the rest are
  // held, that the peak stays within the budget and 32 MiB, and that the
  // resident size comes back within 64 MiB once they are gone.
  template <class Open>
  void ExpectBounded(const char* what, size_t count, Open open) {
    ASSERT_TRUE(service->ResetPeakRss());
    const long before = service->RssKiB();
    const size_t refused_before = Refusals();
    {
      std::vector<std::unique_ptr<Conn>> held(count);
      open(held);
      ExpectProbesServed();
      const long peak = service->PeakRssKiB();
      const size_t refused = Refusals() - refused_before;
      std::cout << "[ memory ] " << count << " connections holding " << what << ": resident "
                << before / kMiB << " MiB before, peak " << peak / kMiB << " MiB (budget "
                << kBudgetMiB << " MiB), " << refused << " refused with 503\n";
      EXPECT_GT(refused, 0u);
      EXPECT_LT(refused, count);
      if (kPlainAllocator) EXPECT_LE(peak - before, (kBudgetMiB + 32) * kMiB);
    }
    // The service lets each refused or closed connection go within its linger,
    // then hands the freed memory back.
    long after = service->RssKiB();
    for (int i = 0; i < 100 && after - before > 64 * kMiB; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      after = service->RssKiB();
    }
    std::cout << "[ memory ] after they closed: resident " << after / kMiB << " MiB\n";
    if (kPlainAllocator) EXPECT_LE(after - before, 64 * kMiB);
    ExpectProbesServed();
  }

  static inline bool file_limit_raised = false;
  static inline support::Service* service = nullptr;
  static inline support::Account* caller = nullptr;
  static inline std::string* program_id = nullptr;
};

TEST_F(Budget, BodiesHeldUnfinishedStayWithinTheBudget) {
  constexpr size_t kBody = 8 * 1024 * 1024;
  const std::string head = "POST /program HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                           caller->token + "\r\nContent-Length: " + std::to_string(kBody) +
                           "\r\n\r\n";
  const std::string body(kBody - 1, '{');
  ExpectBounded("8 MiB - 1 of body", 300, [&](std::vector<std::unique_ptr<Conn>>& held) {
    std::vector<std::thread> senders;
    for (auto& conn : held) {
      // A paused read makes the send stall; the patience ends it.
      conn = std::make_unique<Conn>(std::chrono::seconds(3));
      senders.emplace_back([&conn, &head, &body] {
        if (conn->Send(head)) conn->Send(body);
      });
    }
    for (auto& t : senders) t.join();
  });
}

TEST_F(Budget, HeadsHeldUnfinishedStayWithinTheBudget) {
  if (!file_limit_raised) GTEST_SKIP() << "cannot raise the open-file limit";
  const std::string head =
      "GET /program HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(64'000, 'h');
  ExpectBounded("64 KB of head", 10'000, [&](std::vector<std::unique_ptr<Conn>>& held) {
    for (auto& conn : held) {
      conn = std::make_unique<Conn>(std::chrono::seconds(3));
      conn->Send(head);
    }
  });
}

TEST_F(Budget, WholeCatalogueAnswersCompleteOrAreRefused) {
  constexpr int kRows = 100'000;
  support::TestDb::Exec(
      "quiz_budget",
      "INSERT INTO `program` (`id`,`course`,`subject`,`content`,`tag`,`tags`,`status`,`publish_at`,"
      "`updated_at`,`created_at`) SELECT UUID(), CONCAT('course-', seq), CONCAT('subject ', seq), "
      "REPEAT('a course about many things. ', 9), '[\"web\",\"intro\"]', "
      "'[\"web\",\"intro\"]', 'on', '2024-01-01', NOW(3), '2024-01-01' + INTERVAL seq SECOND "
      "FROM seq_1_to_" +
          std::to_string(kRows));
  const int64_t total = kRows + 1;  // and the suite's own program
  {
    // One alone first: what building and sending an answer costs per byte.
    ASSERT_TRUE(service->ResetPeakRss());
    const long alone_before = service->RssKiB();
    const support::Response alone = support::Authed(caller->token, "GET", "/program?limit=-1");
    ASSERT_EQ(alone.status, 200);
    const double per_byte = static_cast<double>(service->PeakRssKiB() - alone_before) * 1024 /
                            static_cast<double>(alone.body.size());
    std::cout << "[ memory ] one GET /program?limit=-1 alone: " << alone.body.size()
              << " bytes, peak resident growth " << per_byte << " bytes per byte of answer\n";
  }
  ASSERT_TRUE(service->ResetPeakRss());
  const long before = service->RssKiB();
  std::vector<support::Response> answers(24);
  std::vector<std::thread> clients;
  for (auto& answer : answers) {
    clients.emplace_back([&answer] {
      Conn conn(std::chrono::seconds(120));
      answer =
          conn.Exchange("GET", "/program?limit=-1", {{"Authorization", "Bearer " + caller->token}});
    });
  }
  for (auto& t : clients) t.join();
  const long peak = service->PeakRssKiB();
  int complete = 0, refused = 0;
  size_t bytes = 0;
  for (const auto& answer : answers) {
    if (answer.status == 503) {
      ++refused;
      EXPECT_EQ(answer.body, R"({"error":"server busy, try again later"})");
      EXPECT_EQ(answer.Header("Retry-After"), "1");
      continue;
    }
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200);
    const auto envelope = answer.Json();  // throws unless the whole text arrived
    EXPECT_EQ(envelope.at("data").as_array().size(), static_cast<size_t>(total));
    EXPECT_EQ(envelope.at("total").as_int64(), total);
    bytes = answer.body.size();
    ++complete;
  }
  std::cout << "[ memory ] 24 concurrent GET /program?limit=-1 at " << total << " rows ("
            << bytes / (1024 * 1024) << " MiB each): " << complete << " complete, " << refused
            << " refused; resident " << before / kMiB << " MiB before, peak " << peak / kMiB
            << " MiB (budget " << kBudgetMiB << " MiB)\n";
  EXPECT_GT(complete, 0);
  if (kPlainAllocator) EXPECT_LE(peak - before, (kBudgetMiB + 64) * kMiB);
  ExpectProbesServed();
}

}  // namespace
}  // namespace reliability
