// The service against a database of its own that the tests stop, start, lock,
// kill connections of and outlive: failures answer cleanly, a write is never
// applied twice, the service recovers by itself, slow statements are logged and a
// killed process leaves only whole rows.
#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/http.hpp"
#include "tests/support/suite_db.hpp"
#include "tests/e2e/reliability/records.hpp"
#include "tests/support/private_db.hpp"
#include "tests/support/support.hpp"

namespace {

using reliability::ProgramVersion;
using support::Authed;
using support::Response;
using support::TestDb;

using support::PrivateDb;
using support::Session;

PrivateDb& Db() { return support::SuiteDb(); }

std::unique_ptr<support::Service> StartService(const std::string& name) {
  auto options = support::Service::Defaults(name);
  options.env["TZ"] = "UTC";
  return std::make_unique<support::Service>(options);
}

std::string ErrorOf(const Response& res) {
  try {
    return std::string(res.Json().at("error").as_string());
  } catch (...) {
    return "<not an error body: " + res.body + ">";
  }
}

std::string CreateProgram(const std::string& token, const ProgramVersion& v) {
  Response res = Authed(token, "POST", "/program", v.Json());
  if (res.status != 200) throw std::runtime_error("create failed: " + res.body);
  return std::string(res.Json().at("id").as_string());
}

// A program of a new account whose row a session of the test holds locked, and
// a PUT of its next version sent meanwhile, which waits on that lock.
struct HeldUpdate {
  HeldUpdate(const char* db, const std::string& name)
      : me(support::Register(name + "-owner")),
        program(CreateProgram(me.token, ProgramVersion::Numbered(name, 0))),
        holder(Db(), db) {
    holder.Run("START TRANSACTION");
    holder.Run("SELECT * FROM program WHERE id='" + program + "' FOR UPDATE");
    writer = std::thread([this, name] {
      answer = Authed(me.token, "PUT", "/program/" + program, ProgramVersion::Numbered(name, 1).Json());
    });
  }
  // Frees the row and waits for the PUT's answer.
  void Release() {
    holder.Run("COMMIT");
    if (writer.joinable()) writer.join();
  }
  ~HeldUpdate() {
    if (writer.joinable()) Release();
  }

  support::Account me;
  std::string program;
  Session holder;
  Response answer;
  std::thread writer;
};

TEST(DatabaseFaults, StoppedDatabaseFailsCleanlyAndTheServiceRecoversOnItsOwn) {
  constexpr const char* kDb = "quiz_faults_down";
  auto service = StartService(kDb);
  const auto me = support::Register("down-owner", "down-pass");
  const std::string program = CreateProgram(me.token, ProgramVersion::Numbered("down", 0));
  const std::string target = "/program/" + program;

  // Many pooled connections, all of which the stop breaks.
  {
    std::vector<std::thread> clients;
    for (int i = 0; i < 48; ++i)
      clients.emplace_back([&] {
        support::Conn conn;
        for (int j = 0; j < 5; ++j)
          conn.Exchange("GET", "/program?limit=50", {{"Authorization", "Bearer " + me.token}});
      });
    for (auto& t : clients) t.join();
  }

  Db().Stop();
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    bool with_token;
    std::string error;  // "" : the client library's own text
  };
  const Case cases[] = {
      {"GET", "/program", "", true, ""},
      {"GET", target, "", true, ""},
      {"POST", "/program", ProgramVersion::Numbered("down", 1).Json(), true, ""},
      {"PUT", target, ProgramVersion::Numbered("down", 2).Json(), true, ""},
      {"GET", "/quiz?program_id=" + program, "", true, ""},
      {"GET", "/user", "", true, ""},
      {"GET", "/user/" + me.id, "", true, ""},
      {"POST", "/auth/login", R"({"username":"down-owner","password":"down-pass"})", false,
       "invalid user or password"},
      {"POST", "/auth/register", R"({"username":"down-new","password":"pw"})", false, "fail to create user"},
      {"POST", "/token/refresh", R"({"refresh_token":")" + me.refresh_token + R"("})", false, "wrong token"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.method) + " " + c.target);
      Response res = c.with_token ? Authed(me.token, c.method, c.target, c.body)
                                  : support::Request(c.method, c.target, {}, c.body);
      EXPECT_EQ(res.status, 400) << res.body;
      if (c.error.empty())
        EXPECT_TRUE(ErrorOf(res).starts_with("Can't connect to server on '127.0.0.1'")) << res.body;
      else
        EXPECT_EQ(ErrorOf(res), c.error);
    }
    // What needs no database still answers.
    EXPECT_EQ(support::Request("GET", "/swagger/doc.json").status, 200);
    EXPECT_EQ(support::Request("GET", "/program").status, 401);
    EXPECT_EQ(Authed(me.token + "x", "GET", "/program").status, 401);
  }
  EXPECT_FALSE(service->Wait(std::chrono::milliseconds(0)).has_value()) << "the service died";

  Db().Start();
  // The very first request after the restart is served: broken connections
  // are replaced, not handed out.
  Response first = Authed(me.token, "GET", target);
  EXPECT_EQ(first.status, 200) << first.body;
  {
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 48; ++i)
      clients.emplace_back([&] {
        support::Conn conn;
        for (int j = 0; j < 5; ++j) {
          auto res = conn.Exchange("GET", "/program?limit=50", {{"Authorization", "Bearer " + me.token}});
          if (res.status != 200) ++failures;
        }
      });
    for (auto& t : clients) t.join();
    EXPECT_EQ(failures.load(), 0);
  }
  // Nothing of the failed writes was kept; the program is as it was.
  EXPECT_EQ(TestDb::Scalar(kDb, "SELECT COUNT(*) FROM program"), "1");
  EXPECT_EQ(TestDb::Scalar(kDb, "SELECT COUNT(*) FROM user"), "1");
  EXPECT_EQ(TestDb::Scalar(kDb, "SELECT COUNT(*) FROM token"), "1");
  EXPECT_EQ(reliability::StoredProgram(kDb, program), ProgramVersion::Numbered("down", 0).Columns());
  // Writes work again.
  const std::string again = CreateProgram(me.token, ProgramVersion::Numbered("down", 3));
  EXPECT_EQ(reliability::StoredProgram(kDb, again), ProgramVersion::Numbered("down", 3).Columns());
  EXPECT_EQ(support::Request("POST", "/auth/login", {}, R"({"username":"down-owner","password":"down-pass"})").status,
            200);
}

TEST(DatabaseFaults, AStatementWaitingOnALockIsLoggedAsSlow) {
  constexpr const char* kDb = "quiz_faults_slow";
  auto service = StartService(kDb);
  HeldUpdate held(kDb, "slow");
  // Wait until the service's UPDATE is queued behind our lock, then keep it waiting.
  bool waiting = false;
  for (int i = 0; i < 1000 && !waiting; ++i) {
    waiting = TestDb::Scalar(kDb,
                             "SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                             "WHERE INFO LIKE 'UPDATE `program`%'") != "0";
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  held.Release();
  ASSERT_TRUE(waiting) << "the update never reached the database";
  EXPECT_EQ(held.answer.status, 200) << held.answer.body;
  EXPECT_EQ(reliability::StoredProgram(kDb, held.program), ProgramVersion::Numbered("slow", 1).Columns());

  EXPECT_TRUE(service->WaitForOutput("SLOW SQL >= 200ms", std::chrono::seconds(10)));
  const std::string out = service->Stdout();
  const size_t slow = out.find("SLOW SQL >= 200ms");
  ASSERT_NE(slow, std::string::npos) << out;
  EXPECT_NE(out.find("UPDATE `program` SET `id`=?", slow), std::string::npos);
  // Bound values never reach the log.
  EXPECT_EQ(out.find(ProgramVersion::Numbered("slow", 1).content), std::string::npos);
}

// A write whose database connection is killed while it waits on a row lock may
// or may not have been applied: the UPDATE sets bound values, so it is sent
// once more on a fresh connection with the same values, waits for the lock in
// its turn and is answered once applied; the database log shows the settling.
TEST(DatabaseFaults, AnUpdateWhoseConnectionIsKilledIsSentOnceMore) {
  constexpr const char* kDb = "quiz_faults_killed";
  auto service = StartService(kDb);
  HeldUpdate held(kDb, "killed");
  std::string victim;
  for (int i = 0; i < 1000 && victim.empty(); ++i) {
    victim = TestDb::Scalar(kDb, "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'UPDATE `program`%'");
    if (victim.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string again;
  if (!victim.empty()) {
    TestDb::Exec(kDb, "KILL " + victim);
    // The second one waits on the lock too.
    for (int i = 0; i < 1000 && again.empty(); ++i) {
      again = TestDb::Scalar(kDb, "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'UPDATE `program`%' "
                                  "AND ID <> " + victim);
      if (again.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  held.Release();
  ASSERT_FALSE(victim.empty()) << "the update never reached the database";
  EXPECT_FALSE(again.empty()) << "the update was not sent again";
  EXPECT_EQ(held.answer.status, 200) << held.answer.body;
  EXPECT_EQ(reliability::StoredProgram(kDb, held.program), ProgramVersion::Numbered("killed", 1).Columns());
  // The update's access line closes its lines: the settling entry stands before it.
  EXPECT_TRUE(service->WaitForOutput("PUT      \"/program/" + held.program + "\"", std::chrono::seconds(10)));
  const std::string out = service->Stdout();
  EXPECT_NE(out.find("[settling: connection lost while it ran]"), std::string::npos) << out;
  EXPECT_EQ(Authed(held.me.token, "GET", "/program/" + held.program).status, 200);
}

TEST(DatabaseFaults, AProcessKilledDuringWritesLeavesOnlyWholeRows) {
  constexpr const char* kDb = "quiz_faults_kill";
  constexpr int kWriters = 16, kPerWriter = 200, kBeforeKill = 150;
  auto service = StartService(kDb);
  const auto me = support::Register("kill-owner");

  std::atomic<int> answered{0};
  std::vector<std::set<std::string>> acknowledged(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      try {
        support::Conn conn(std::chrono::seconds(30));
        for (int n = 0; n < kPerWriter; ++n) {
          auto v = ProgramVersion::Numbered("k" + std::to_string(w), n);
          auto res = conn.Exchange("POST", "/program", {{"Authorization", "Bearer " + me.token}}, v.Json());
          if (res.status != 200) return;  // the process is gone
          acknowledged[w].insert(std::string(res.Json().at("id").as_string()));
          ++answered;
        }
      } catch (const std::exception&) {
      }
    });
  }
  for (int i = 0; i < 3000 && answered.load() < kBeforeKill; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(::kill(service->Pid(), SIGKILL), 0);
  for (auto& t : writers) t.join();
  ASSERT_GE(answered.load(), kBeforeKill);
  ASSERT_LT(answered.load(), kWriters * kPerWriter) << "the kill came after the last write";

  // Every stored row is one whole body as sent; every acknowledged row is there.
  const std::string rows = TestDb::Scalar(
      kDb, "SET STATEMENT group_concat_max_len=16777216 FOR "
           "SELECT GROUP_CONCAT(id, '#', course SEPARATOR '\\n') FROM program");
  size_t stored = 0, acknowledged_found = 0;
  std::istringstream in(rows);
  for (std::string line; std::getline(in, line);) {
    const std::string id = line.substr(0, line.find('#'));
    const std::string course = line.substr(line.find('#') + 1);
    const size_t dash = course.find('-');
    ASSERT_NE(dash, std::string::npos) << line;
    const int w = std::stoi(course.substr(1, dash - 1)), n = std::stoi(course.substr(dash + 1));
    EXPECT_EQ(reliability::StoredProgram(kDb, id),
              ProgramVersion::Numbered("k" + std::to_string(w), n).Columns());
    acknowledged_found += acknowledged[w].count(id);
    ++stored;
  }
  EXPECT_EQ(acknowledged_found, static_cast<size_t>(answered.load()));
  EXPECT_GE(stored, static_cast<size_t>(answered.load()));
  std::printf("killed after %d acknowledged writes; %zu rows stored, all whole\n", answered.load(), stored);
}

}  // namespace
