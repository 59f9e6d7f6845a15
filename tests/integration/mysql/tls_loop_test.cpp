// Encrypted connections interleaved on one event loop thread: many tasks, each
// on a TLS connection of its own, suspend in the middle of their statements
// while the others run theirs on the same thread. Small answers, answers of
// many TLS records, slow statements and connections the server kills midway
// all run at once; every answer must be the one its statement asked for, and
// a killed connection must fail only its own statement.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fiber/fiber.hpp"
#include "platform/fiber/loop.hpp"
#include "platform/mysql/db.hpp"
#include "tests/support/certificates.hpp"
#include "tests/support/private_db.hpp"

namespace {

using namespace std::chrono_literals;
using Params = std::vector<mysql::Param>;
using Clock = std::chrono::steady_clock;

struct TlsServer {
  support::Certificates certs;
  support::PrivateDb db{certs.ServerArgs("local")};

  std::shared_ptr<mysql::DB> Pool(const std::string& extra, unsigned max_open) const {
    auto config = mysql::ParseDSN("tavolen@tcp(127.0.0.1:" + std::to_string(db.Port()) +
                                  ")/tavolen_quiz?tls=true" + extra);
    if (!config) throw std::runtime_error(config.error().message);
    config->tls_ca = certs.Path("ca.pem");
    mysql::PoolOptions options;
    options.max_open = max_open;
    options.max_idle = max_open;
    auto pool = mysql::DB::Open(*config, options);
    if (!pool) throw std::runtime_error(pool.error().message);
    return *pool;
  }
};

TlsServer& Server() {
  static TlsServer server;
  return server;
}

// Runs `tasks` as tasks on `loop` on a thread of its own until all returned
// (the loop runs on while a task waits with no timer of its own). The loop must
// outlive the pool: idle connections stay registered with it.
void RunOnOneLoop(boost::asio::io_context& loop, const std::vector<std::function<void()>>& tasks) {
  auto busy = boost::asio::make_work_guard(loop);
  size_t running = tasks.size();  // changed on the loop's thread only
  for (const auto& task : tasks) {
    fiber::Spawn(loop, [&, task] {
      task();
      if (--running == 0) busy.reset();
    });
  }
  std::thread([&] { loop.run(); }).join();
}

// Failures of the statements that must succeed, one line each.
class Mistakes {
 public:
  void Add(const std::string& line) {
    std::lock_guard lock(mu_);
    if (++count_ <= 20) text_ += line + "\n";
  }
  int Count() const { return count_; }
  const std::string& Text() const { return text_; }

 private:
  std::mutex mu_;
  int count_ = 0;
  std::string text_;
};

TEST(TlsOnOneLoop, InterleavedStatementsEachGetTheirOwnAnswer) {
  boost::asio::io_context loop;
  auto pool = Server().Pool("", 96);
  Mistakes mistakes;
  std::atomic<int> answered{0}, broken{0}, slow_done{0};
  std::atomic<bool> stop_killing{false};
  std::vector<std::function<void()>> tasks;
  // Small answers and answers of up to 256 KiB (16 KiB TLS records) with the
  // task's own number in them.
  for (int t = 0; t < 64; ++t) {
    tasks.push_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const int64_t size = (i % 4 == 3) ? 1 + (t * 4099 + i * 977) % 262144 : 1 + i;
        auto rows = pool->Query("SELECT ? AS n, REPEAT(CHAR(65 + ? % 26), ?) AS body",
                                Params{int64_t{t * 1000 + i}, int64_t{t}, size});
        if (!rows) {
          mistakes.Add("task " + std::to_string(t) + ": " + rows.error().message);
          continue;
        }
        const std::string body = rows->at(0).Text("body");
        if (rows->at(0).Int("n") != t * 1000 + i || static_cast<int64_t>(body.size()) != size ||
            body.find_first_not_of(static_cast<char>('A' + t % 26)) != std::string::npos)
          mistakes.Add("task " + std::to_string(t) + ": another statement's answer");
        else
          ++answered;
      }
    });
  }
  // Slow statements, each waiting half a second while the others run.
  for (int t = 0; t < 8; ++t) {
    tasks.push_back([&] {
      for (int i = 0; i < 3; ++i) {
        auto rows = pool->Query("SELECT SLEEP(0.5) AS s", Params{});
        if (!rows) mistakes.Add("slow: " + rows.error().message);
        ++slow_done;
      }
    });
  }
  // Statements the server kills midway: their connection breaks (the TLS
  // layer sees the peer go) while the loop's other connections are in use.
  for (int t = 0; t < 8; ++t) {
    tasks.push_back([&] {
      for (int i = 0; i < 6; ++i) {
        // A kill may also end the sleep with its answer sent, and a busy
        // machine may let one sleep out: only the broken ones count.
        if (!pool->Query("SELECT SLEEP(5) AS victim", Params{})) ++broken;
      }
    });
  }
  std::thread killer([&] {
    support::Session admin(Server().db, "tavolen_quiz");
    while (!stop_killing) {
      admin.Run(
          "BEGIN NOT ATOMIC FOR p IN (SELECT id FROM information_schema.PROCESSLIST "
          "WHERE INFO LIKE 'SELECT SLEEP(5)%') DO KILL CONNECTION p.id; END FOR; END");
      std::this_thread::sleep_for(20ms);
    }
  });
  RunOnOneLoop(loop, tasks);
  stop_killing = true;
  killer.join();
  EXPECT_EQ(mistakes.Count(), 0) << mistakes.Text();
  EXPECT_EQ(answered, 64 * 40);
  EXPECT_EQ(slow_done, 24);
  EXPECT_GT(broken, 0) << "no connection broke: the case did not happen";
}

// The read deadline ends a statement over TLS that the server does not answer
// in time, while another task on the same thread keeps getting its answers at
// once: the waiting statement suspends instead of holding the thread.
TEST(TlsOnOneLoop, TheReadDeadlineEndsAStatementWithoutHoldingTheThread) {
  boost::asio::io_context loop;
  auto pool = Server().Pool("&readTimeout=1s", 4);
  core::Result<mysql::Rows> slow;
  Clock::duration slow_took{}, slowest_other{};
  int others = 0;
  std::atomic<bool> done{false};
  RunOnOneLoop(loop, {[&] {
                        const auto start = Clock::now();
                        slow = pool->Query("SELECT SLEEP(4) AS s", Params{});
                        slow_took = Clock::now() - start;
                        done = true;
                      },
                      [&] {
                        while (!done) {
                          const auto start = Clock::now();
                          auto rows = pool->Query("SELECT 1 AS one", Params{});
                          slowest_other = std::max(slowest_other, Clock::now() - start);
                          if (rows) ++others;
                          std::this_thread::yield();
                        }
                      }});
  ASSERT_FALSE(slow.has_value()) << "the statement outlived its read deadline";
  EXPECT_EQ(slow.error().message, "Lost connection to server during query");
  EXPECT_GE(slow_took, 1s);
  EXPECT_LT(slow_took, 4s);
  EXPECT_GT(others, 10);
  EXPECT_LT(slowest_other, 500ms) << "a statement waited behind the slow one";
}

}  // namespace
