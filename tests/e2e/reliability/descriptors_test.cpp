// Under a low open-file limit idle connections cannot lock new clients out: the
// service caps its connections below the limit, keeps descriptors for its
// database connections, and closes the longest idle connection for a new one.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/e2e/reliability/client.hpp"
#include "tests/e2e/reliability/records.hpp"
#include "tests/support/support.hpp"

namespace {

using reliability::Conn;

TEST(Descriptors, IdleConnectionsPastTheLimitNeverLockOutNewClients) {
  constexpr int kIdle = 600;
  ASSERT_TRUE(reliability::RaiseFileLimit(kIdle + 256)) << "the test itself needs the descriptors";
  auto options = support::Service::Defaults("quiz_descriptors");
  options.file_limit = 256;
  support::Service service(options);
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
  EXPECT_GT(closed, kIdle - 256);
  EXPECT_TRUE(idle.front()->ClosedByPeer());
  EXPECT_FALSE(idle.back()->ClosedByPeer());
  EXPECT_EQ(idle.back()->Exchange("GET", "/program?limit=1", auth).status, 200);
}

}  // namespace
