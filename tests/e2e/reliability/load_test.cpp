// Many concurrent clients against one service: a mixed keep-alive load, and
// idle and byte-at-a-time connections that must not starve anyone else.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/e2e/reliability/load_env.hpp"
#include "tests/e2e/reliability/records.hpp"
#include "tests/support/http.hpp"

namespace reliability {
namespace {

using support::Conn;
using support::Headers;
using support::RequestText;

// Unexpected answers, counted, with the first few kept for the failure message.
class Tally {
 public:
  // Client threads call this at the same time, so one lock covers the counter and the text
  // together. Only the first 10 messages are kept, which bounds the failure output, while the
  // count keeps rising past them.
  void Unexpected(const std::string& what) {
    std::lock_guard lock(mu_);
    if (++count_ <= 10) samples_ += what + "\n";
  }
  int Count() {
    std::lock_guard lock(mu_);
    return count_;
  }
  std::string Samples() {
    std::lock_guard lock(mu_);
    return samples_;
  }

 private:
  std::mutex mu_;
  int count_ = 0;
  std::string samples_;
};

struct Call {
  std::string method, target;
  Headers headers;
  std::string body;
  int status;
  // Marks a call whose expected answer adds a row to the program table, so the load test can
  // compare its tally of creations with the row count.
  bool creates_program = false;
};

// Builds the 17 calls that the clients cycle through, each with the status it must get, refusals
// included. The same caller, program and quiz serve every client. Each PUT of the program writes
// the same version, so concurrent writers cannot change what the others expect. The refresh entry
// sends the caller's token where a refresh token belongs and expects a 400.
std::vector<Call> MixedCalls() {
  const Seed& s = Seeded();
  const Headers auth = {{"Authorization", Bearer()}};
  const std::string quiz = R"({"program_id":")" + s.program_id +
                           R"(","sequence":2,"quiz_type":"ox","question":"load?","choice":[1,2],"answer":{"k":1}})";
  return {
      {"GET", "/program?page=1&limit=5", auth, "", 200},
      {"GET", "/program/" + s.program_id, auth, "", 200},
      {"POST", "/program", auth, ProgramVersion::Numbered("load", 1).Json(), 200, true},
      {"PUT", "/program/" + s.program_id, auth, ProgramVersion::Numbered("seed", 0).Json(), 200},
      {"GET", "/program?q=seed&limit=3", auth, "", 200},
      {"GET", "/quiz?program_id=" + s.program_id + "&limit=5", auth, "", 200},
      {"GET", "/quiz/" + s.quiz_id, auth, "", 200},
      {"POST", "/quiz", auth, quiz, 200},
      {"PUT", "/quiz/" + s.quiz_id, auth, quiz, 200},
      {"GET", "/user?q=load", auth, "", 200},
      {"GET", "/user/" + s.caller.id, auth, "", 200},
      {"GET", "/swagger/doc.json", {}, "", 200},
      {"GET", "/user", {}, "", 401},
      {"GET", "/program/none", auth, "", 400},
      {"GET", "/nowhere", {}, "", 404},
      {"OPTIONS", "/program", {{"Origin", "http://localhost:3000"}}, "", 204},
      {"POST", "/token/refresh", {}, R"({"refresh_token":")" + s.caller.token + R"("})", 400},
  };
}

std::string Count(const std::string& sql) { return support::TestDb::Scalar(kLoadDb, sql); }

TEST(Load, AThousandKeepAliveClientsMixingEveryEndpoint) {
  if (!Seeded().file_limit_raised) GTEST_SKIP() << "cannot raise the open-file limit";
  constexpr int kClients = 1000, kRequests = 10;
  const std::vector<Call> calls = MixedCalls();
  const std::string login = R"({"username":"load-caller","password":"load-pass"})";
  // Read before any client starts, so that the difference at the end comes from this load. The
  // seeded program is already in the count, because Seeded() ran above.
  const long programs_before = std::stol(Count("SELECT COUNT(*) FROM program"));

  Tally tally;
  std::atomic<long> created{0}, answered{0};
  std::latch connected(kClients);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int c = 0; c < kClients; ++c) {
    // The client number is captured by value because the loop goes on changing it. Everything else
    // is taken by reference, which holds because all threads are joined before these locals go
    // away.
    clients.emplace_back([&, c] {
      std::unique_ptr<Conn> conn;
      // An exception that left the thread function would end the whole test process, so a failed
      // connection becomes a tally entry and an empty pointer.
      try {
        conn = std::make_unique<Conn>();
      } catch (const std::exception& e) {
        tally.Unexpected(e.what());
      }
      // A client without a connection must arrive here as well. The latch waits for all 1000, so
      // one that returned earlier would leave the others blocked for good.
      connected.arrive_and_wait();  // every client holds its connection before any sends
      if (!conn) return;
      for (int i = 0; i < kRequests; ++i) {
        // A few logins (bcrypt) among the cheap calls.
        const bool logs_in = c % 100 == 0 && i == 0;
        // The factor 7 shares no divisor with the 17 calls, so neighbouring clients start at
        // different places. Client 0 takes entries 0 to 9 and client 1 takes 7 to 16, so these two
        // already cover the list.
        const Call& call = calls[(c * 7 + i) % calls.size()];
        // Clients 0, 100, up to 900 log in as their first request, which makes ten logins. The
        // login replaces the listed call, so it has its own expected status and is left out of the
        // creation count below.
        auto res = logs_in ? conn->Exchange("POST", "/auth/login", {}, login)
                           : conn->Exchange(call.method, call.target, call.headers, call.body);
        const int expected = logs_in ? 200 : call.status;
        if (res.status != expected) {
          tally.Unexpected(call.method + " " + call.target + " -> " + std::to_string(res.status) + " " +
                           res.body.substr(0, 200));
          if (res.status == 0) return;  // the connection is gone
          continue;
        }
        ++answered;
        if (!logs_in && call.creates_program) ++created;
      }
    });
  }
  for (auto& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("load: %d clients x %d requests, %ld answered as expected in %.2f s, %d unexpected\n", kClients,
              kRequests, answered.load(), seconds, tally.Count());

  EXPECT_EQ(tally.Count(), 0) << tally.Samples();
  // This also notices clients that gave up early: one that never connected adds a single entry to
  // the tally but leaves ten requests unanswered.
  EXPECT_EQ(answered.load(), kClients * kRequests);
  // Every acknowledged creation is stored.
  EXPECT_EQ(std::stol(Count("SELECT COUNT(*) FROM program")), programs_before + created.load());
  EXPECT_EQ(support::Authed(Seeded().caller.token, "GET", "/program/" + Seeded().program_id).status, 200);
}

TEST(Load, IdleAndByteAtATimeClientsDoNotStarveOthers) {
  if (!Seeded().file_limit_raised) GTEST_SKIP() << "cannot raise the open-file limit";
  constexpr int kIdle = 5000, kSlow = 16, kNormal = 200, kWoken = 100;
  const std::string target = "/program/" + Seeded().program_id;
  // The head lacks its closing blank line, so the service cannot treat it as a complete request.
  // The wake-up step below finishes it with the Authorization header and that blank line.
  const std::string partial = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:3030\r\n";

  // Idle connections; every other one has sent half a request head.
  std::vector<std::unique_ptr<Conn>> idle;
  idle.reserve(kIdle);
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<Conn>(std::chrono::seconds(30)));
    if (i % 2 == 1) {
      ASSERT_TRUE(idle.back()->Send(partial));
    }
  }

  // Slow clients send their request a byte at a time and hold back the last
  // byte until the ordinary clients are done.
  std::latch all_but_last(kSlow), release(1);
  std::atomic<int> slow_ok{0};
  std::vector<std::thread> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.emplace_back([&] {
      Conn conn;
      const std::string request = RequestText("GET", target, {{"Authorization", Bearer()}});
      bool sent = true;
      // The bound b + 1 < size leaves the last byte unsent, and a failed send ends the loop early.
      for (size_t b = 0; b + 1 < request.size() && sent; ++b) {
        sent = conn.Send(request.substr(b, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Counted down even after a failed send, otherwise the main thread would wait forever. The
      // failure shows up later as a missing slow_ok.
      all_but_last.count_down();
      release.wait();
      if (sent && conn.Send(request.substr(request.size() - 1)) && conn.Read().status == 200) ++slow_ok;
    });
  }
  // From here all the slow requests stand one byte short of complete, unless a send failed, so the
  // ordinary requests run while both the idle and the slow connections are held.
  all_but_last.wait();
  int normal_ok = 0;
  for (int i = 0; i < kNormal; ++i)
    normal_ok += support::Authed(Seeded().caller.token, "GET", target).status == 200;
  release.count_down();
  for (auto& t : slow) t.join();
  EXPECT_EQ(normal_ok, kNormal);
  EXPECT_EQ(slow_ok.load(), kSlow);

  // The idle connections were kept open: they are served when they speak.
  int woken_ok = 0;
  for (int i = 0; i < kWoken; ++i) {
    // The step is 5000 / 100 = 50, so i * 50 is even and adding i % 2 keeps the parity of i. For i
    // = 3 the index is 151, a connection that sent the partial head; for i = 4 it is 200, one that
    // sent nothing. The highest index is 4951, within the 5000.
    Conn& conn = *idle[static_cast<size_t>(i * (kIdle / kWoken) + i % 2)];
    const bool sent = i % 2 == 1 ? conn.Send("Authorization: " + Bearer() + "\r\n\r\n")
                                 : conn.Send(RequestText("GET", target, {{"Authorization", Bearer()}}));
    woken_ok += sent && conn.Read().status == 200;
  }
  EXPECT_EQ(woken_ok, kWoken);
  std::printf("idle: %d idle connections, %d byte-at-a-time clients, %d ordinary requests served meanwhile\n",
              kIdle, kSlow, normal_ok);
}

}  // namespace
}  // namespace reliability
