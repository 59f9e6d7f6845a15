// The service on a database that allows only 300 prepared statements, swept
// with every page size a client can ask for: each page size is no statement of
// its own, and the routes keep answering during and after the sweep.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/reliability/records.hpp"
#include "tests/support/http.hpp"
#include "tests/support/private_db.hpp"
#include "tests/support/support.hpp"

namespace {

using support::Authed;

TEST(PreparedStatements, APageSizeSweepNeitherFailsNorJamsAServerThatAllowsFew) {
  support::PrivateDb server("--max-prepared-stmt-count=300");
  support::ServiceOptions options;
  options.env["DATABASE_DSN"] = "tavolen@tcp(127.0.0.1:" + std::to_string(server.Port()) +
                                ")/tavolen_quiz?charset=utf8&parseTime=True&loc=Local";
  options.env["TOKEN_SIGNING_KEY"] = support::kTestKey;
  options.env["TZ"] = "UTC";
  support::Service service(options);
  const auto me = support::Register("sweep-owner");
  auto program = Authed(me.token, "POST", "/program", reliability::ProgramVersion::Numbered("sweep", 0).Json());
  ASSERT_EQ(program.status, 200) << program.body;
  const std::string program_id(program.Json().at("id").as_string());
  auto quiz = Authed(me.token, "POST", "/quiz",
                     R"({"program_id":")" + program_id +
                         R"(","sequence":1,"quiz_type":"choice","question":"q?","choice":["a","b"],"answer":["a"]})");
  ASSERT_EQ(quiz.status, 200) << quiz.body;
  const std::string quiz_id(quiz.Json().at("id").as_string());

  // GET /quiz?limit=N for N = 1 … 8000, from eight keep-alive clients at once:
  // more pool connections than 300 statements would fit at 64 each.
  constexpr int kSweep = 8000, kClients = 8;
  std::atomic<int> next{1}, answered{0};
  std::vector<std::string> failures[kClients];
  {
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        support::Conn conn;
        const support::Headers auth{{"Authorization", "Bearer " + me.token}};
        for (int n = next++; n <= kSweep; n = next++) {
          auto res = conn.Exchange("GET", "/quiz?limit=" + std::to_string(n), auth);
          if (res.status == 200)
            ++answered;
          else if (failures[c].size() < 5)
            failures[c].push_back(std::to_string(res.status) + " " + res.body);
        }
      });
    }
  }
  for (const auto& f : failures)
    for (const auto& text : f) ADD_FAILURE() << text;
  EXPECT_GE(answered.load(), kSweep * 99 / 100);

  // Afterwards every route that needs the database answers.
  const std::string routes[] = {"/quiz/" + quiz_id, "/user", "/quiz?limit=8001", "/program/" + program_id};
  for (const std::string& route : routes) {
    int ok = 0;
    for (int i = 0; i < 20; ++i) ok += Authed(me.token, "GET", route).status == 200;
    EXPECT_EQ(ok, 20) << route;
  }
  EXPECT_EQ(service.Stdout().find("Error 1461"), std::string::npos);
}

}  // namespace
