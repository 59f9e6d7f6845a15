// The deadlines of the connection string reach the pool and Connector/C: a
// server that never greets, an exhausted pool and a server that stops reading
// each fail the statement after about the deadline instead of holding the
// caller. Each runs on a plain thread and as a task on an event loop (as the
// service runs requests), whose waits are suspensions instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/fiber/loop.hpp"
#include "tests/integration/database/harness.hpp"
#include "tests/support/private_db.hpp"

namespace {

using namespace std::chrono_literals;
using Params = std::vector<mysql::Param>;
using Clock = std::chrono::steady_clock;
using ::testing::StartsWith;

enum class Where { kThread, kTask };
constexpr Where kEverywhere[] = {Where::kThread, Where::kTask};

const char* NameOf(Where where) { return where == Where::kThread ? "on a thread" : "in a task"; }

// A loop for one caller's task that lives until the process ends: pooled
// connections keep their socket registered with the loop that used them last
// (the service keeps its loops for the same reason).
boost::asio::io_context& KeptLoop() {
  static std::mutex mu;
  static std::list<boost::asio::io_context> loops;
  std::lock_guard lock(mu);
  return loops.emplace_back();
}

// One statement, run on a thread of its own (as a task on a loop there when
// asked); remembers its result and how long it took.
class Caller {
 public:
  Caller(Where where, std::function<core::Result<void>()> statement) {
    thread_ = std::thread([this, where, statement = std::move(statement)] {
      if (where == Where::kThread) return Run(statement);
      boost::asio::io_context& loop = KeptLoop();
      // The loop runs until the statement returns, also while the task waits
      // with no timer of its own.
      auto busy = boost::asio::make_work_guard(loop);
      fiber::Spawn(loop, [&] {
        Run(statement);
        busy.reset();
      });
      loop.run();
    });
  }
  ~Caller() { Join(); }

  // Whether the statement returned within `patience`.
  bool Returned(Clock::duration patience) { return returned_.wait_for(patience) == std::future_status::ready; }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // After Join.
  const core::Result<void>& Result() const { return result_; }
  Clock::duration Took() const { return took_; }

 private:
  void Run(const std::function<core::Result<void>()>& statement) {
    const auto start = Clock::now();
    result_ = statement();
    took_ = Clock::now() - start;
    done_.set_value();
  }

  std::promise<void> done_;
  std::future<void> returned_ = done_.get_future();
  core::Result<void> result_;
  Clock::duration took_{};
  std::thread thread_;
};

core::Result<void> Ok(const auto& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// Long enough for a deadline of a second or two on a busy machine; a statement
// that is still waiting then ignored its deadline.
constexpr auto kPatience = 20s;

// A fake server that accepts TCP connections (the kernel completes the
// handshake) and never sends MySQL's greeting. The rounding of 500ms up to one
// second shows that a fraction is not cut down to Connector/C's "no deadline".
TEST(Deadlines, ConnectingToAServerThatNeverGreetsEndsAtTheConnectTimeout) {
  for (Where where : kEverywhere) {
    for (const char* timeout : {"1s", "500ms"}) {
      SCOPED_TRACE(std::string(NameOf(where)) + ", timeout=" + timeout);
      std::optional<support::Listener> silent(std::in_place);
      auto config = mysql::ParseDSN("tavolen@tcp(127.0.0.1:" + std::to_string(silent->port) +
                                    ")/quiz?timeout=" + timeout);
      ASSERT_TRUE(config.has_value());
      auto db = mysql::DB::Open(*config);
      ASSERT_TRUE(db.has_value()) << db.error().message;
      dbtest::CaptureStdout capture;  // the failure's log entry
      Caller caller(where, [&] { return Ok((*db)->Query("SELECT 1", Params{})); });
      const bool returned = caller.Returned(kPatience);
      silent.reset();  // resets the waiting connection: a caller that ignored the deadline returns now
      caller.Join();
      capture.Finish();  // the test's own failures go to standard output
      ASSERT_TRUE(returned) << "still connecting after " << kPatience.count() << " s";
      ASSERT_FALSE(caller.Result().has_value());
      EXPECT_THAT(caller.Result().error().message,
                  StartsWith("Lost connection to server at 'handshake: reading initial communication packet'"));
      EXPECT_GE(caller.Took(), 1s);
      EXPECT_LT(caller.Took(), 8s);
    }
  }
}

// Every connection of a pool of two waits on a row lock held by another
// session; a third caller gives up after the pool deadline with the pool's
// error, and leaves nothing behind: once the lock is released, the waiting
// writes and the next statements succeed.
TEST(Deadlines, AnExhaustedPoolFailsTheNextCallerAtThePoolTimeout) {
  auto setup = dbtest::Fresh("quiz_mysql_pool");
  ASSERT_TRUE(setup->Exec("CREATE TABLE lk (id int PRIMARY KEY, n int)", Params{}));
  ASSERT_TRUE(setup->Exec("INSERT INTO lk VALUES (1, 0)", Params{}));
  mysql::Config config = setup->Settings();
  config.params["poolTimeout"] = "1s";
  mysql::PoolOptions options;
  options.max_open = 2;
  auto db = mysql::DB::Open(config, options);
  ASSERT_TRUE(db.has_value()) << db.error().message;

  for (Where where : kEverywhere) {
    SCOPED_TRACE(NameOf(where));
    dbtest::CaptureStdout capture;  // the log's entries of the slow writes and the failure
    support::Session holder(support::TestDb::Port(), "quiz_mysql_pool");
    holder.Run("START TRANSACTION");
    holder.Run("SELECT * FROM lk WHERE id = 1 FOR UPDATE");
    std::vector<std::unique_ptr<Caller>> writers;
    for (int i = 0; i < 2; ++i)
      writers.push_back(std::make_unique<Caller>(
          where, [&] { return Ok((*db)->Write("UPDATE lk SET n = n + 1 WHERE id = 1", Params{})); }));
    bool held = false;
    for (int i = 0; i < 1000 && !held; ++i) {
      held = support::TestDb::Scalar("quiz_mysql_pool",
                                     "SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                     "WHERE INFO LIKE 'UPDATE lk SET n = n + 1%'") == "2";
      if (!held) std::this_thread::sleep_for(10ms);
    }
    Caller third(where, [&] { return Ok((*db)->Query("SELECT 1", Params{})); });
    const bool returned = third.Returned(kPatience);
    holder.Run("COMMIT");  // a caller that ignored the deadline gets a connection now
    third.Join();
    for (auto& w : writers) w->Join();
    capture.Finish();
    ASSERT_TRUE(held) << "the writes never waited on the lock";
    ASSERT_TRUE(returned) << "still waiting for a connection after " << kPatience.count() << " s";
    ASSERT_FALSE(third.Result().has_value());
    EXPECT_EQ(third.Result().error().message, "database pool: no free connection within 1000ms (2 in use)");
    EXPECT_GE(third.Took(), 1s);
    EXPECT_LT(third.Took(), 8s);
    for (auto& w : writers) EXPECT_TRUE(w->Result().has_value()) << w->Result().error().message;
    EXPECT_TRUE((*db)->Query("SELECT 1", Params{}).has_value());
  }
  EXPECT_EQ(support::TestDb::Scalar("quiz_mysql_pool", "SELECT n FROM lk"), "4");
}

// A server that stops reading (paused) while a statement larger than the
// socket buffers is sent: the send gives up at the write deadline, although
// the read deadline is far away. The write was never applied; once the server
// runs again, the pool opens a new connection.
TEST(Deadlines, SendingToAServerThatStopsReadingEndsAtTheWriteTimeout) {
  support::PrivateDb server;
  support::Session(server, "tavolen_quiz").Run("CREATE DATABASE quiz_wt");
  auto config = mysql::ParseDSN("tavolen@tcp(127.0.0.1:" + std::to_string(server.Port()) +
                                ")/quiz_wt?writeTimeout=1s");
  ASSERT_TRUE(config.has_value());
  auto db = mysql::DB::Open(*config);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  ASSERT_TRUE((*db)->Exec("CREATE TABLE big (id int AUTO_INCREMENT PRIMARY KEY, b longblob)", Params{}));
  const std::string insert = "INSERT INTO big (b) VALUES (?)";
  const Params large{std::string(12 << 20, 'x')};  // within the server's 16 MB packets

  for (Where where : kEverywhere) {
    SCOPED_TRACE(NameOf(where));
    // Prepared while the server runs (the preparation waits for an answer, which
    // the read deadline bounds), so that only sending is left.
    ASSERT_TRUE((*db)->Write(insert, Params{std::string("small")}));
    ASSERT_EQ(::kill(server.Pid(), SIGSTOP), 0);
    dbtest::CaptureStdout capture;  // the failure's log entry
    Caller caller(where, [&] { return Ok((*db)->Write(insert, large)); });
    const bool returned = caller.Returned(kPatience);
    ASSERT_EQ(::kill(server.Pid(), SIGCONT), 0);  // a send that ignored the deadline completes now
    caller.Join();
    capture.Finish();
    ASSERT_TRUE(returned) << "still sending after " << kPatience.count() << " s";
    ASSERT_FALSE(caller.Result().has_value());
    EXPECT_EQ(caller.Result().error().message, "Server has gone away");
    EXPECT_GE(caller.Took(), 1s);
    EXPECT_LT(caller.Took(), 8s);
  }
  auto large_rows = (*db)->Count("SELECT COUNT(*) FROM big WHERE length(b) > 5", Params{});
  ASSERT_TRUE(large_rows.has_value()) << large_rows.error().message;
  EXPECT_EQ(*large_rows, 0);
}

}  // namespace
