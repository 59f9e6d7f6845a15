// The pool and the one place every statement passes through: observer, timing,
// the retry of a rolled-back write, and the database log.
#include "platform/mysql/db.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/mysql/connection.hpp"
#include "platform/mysql/log.hpp"

namespace mysql {
namespace {

using detail::Connection;
using detail::Failure;
using detail::Outcome;
using Clock = std::chrono::steady_clock;

enum class Mode { kRead, kWrite, kExec };

// The result of one pass through the pool, before it is logged.
struct Attempt {
  std::expected<Outcome, Failure> outcome;
  bool connected = false;  // a connection was obtained (the row count is known)
};

// A request waiting for a pool connection: handed one, or the right to open one.
struct Waiter {
  fiber::Event ready;
  std::unique_ptr<Connection> conn;
  bool may_open = false;
};

// Identifies the calling thread (each event loop has its own).
const void* ThisThread() {
  thread_local char marker;
  return &marker;
}

class PoolDB final : public DB {
 public:
  PoolDB(Config config, Timeouts timeouts, Tls tls, PoolOptions options)
      : config_(std::move(config)), timeouts_(timeouts), tls_(std::move(tls)), options_(options) {
    if (options_.max_open == 0) options_.max_open = 1;
  }

  core::Result<Rows> Query(std::string_view sql, std::span<const Param> params,
                           std::source_location where) override {
    auto [rows, elapsed] = Timed(Mode::kRead, sql, params);
    if (!rows.outcome) return Logged(Mode::kRead, where, sql, elapsed, rows);
    Log(where, sql, elapsed, rows.outcome->rows.size(), nullptr, false);
    return std::move(rows.outcome->rows);
  }

  core::Result<uint64_t> QueryEach(std::string_view sql, std::span<const Param> params,
                                   const RowSink& each, std::source_location where) override {
    std::optional<core::Error> stopped;
    const auto start = Clock::now();
    Attempt attempt = Run(Mode::kRead, sql, params, &each, &stopped);
    const auto elapsed = Clock::now() - start;
    if (!attempt.outcome) return Logged(Mode::kRead, where, sql, elapsed, attempt);
    Log(where, sql, elapsed, attempt.outcome->streamed, nullptr, false);
    if (stopped) return std::unexpected(std::move(*stopped));
    return attempt.outcome->streamed;
  }

  core::Result<Row> First(std::string_view sql, std::span<const Param> params,
                          std::source_location where) override {
    auto [rows, elapsed] = Timed(Mode::kRead, sql, params);
    if (!rows.outcome) return Logged(Mode::kRead, where, sql, elapsed, rows);
    if (rows.outcome->rows.empty()) {
      static const std::string kNotFound = "record not found";
      Log(where, sql, elapsed, 0, &kNotFound, false);
      return core::Fail(core::ErrorKind::kNotFound, kNotFound);
    }
    Log(where, sql, elapsed, rows.outcome->rows.size(), nullptr, false);
    return std::move(rows.outcome->rows.front());
  }

  core::Result<int64_t> Count(std::string_view sql, std::span<const Param> params,
                              std::source_location where) override {
    auto [rows, elapsed] = Timed(Mode::kRead, sql, params);
    if (!rows.outcome) return Logged(Mode::kRead, where, sql, elapsed, rows);
    Log(where, sql, elapsed, rows.outcome->rows.size(), nullptr, false);
    const Rows& all = rows.outcome->rows;
    return all.empty() ? 0 : all.front().IntAt(0);
  }

  core::Result<uint64_t> Write(std::string_view sql, std::span<const Param> params,
                               std::source_location where) override {
    return Affected(Mode::kWrite, sql, params, where);
  }

  core::Result<uint64_t> Exec(std::string_view sql, std::span<const Param> params,
                              std::source_location where) override {
    return Affected(Mode::kExec, sql, params, where);
  }

  core::Result<Rows> Probe(std::string_view sql, std::span<const Param> params) override {
    Attempt attempt = Run(Mode::kExec, sql, params);
    if (!attempt.outcome) return FailureOf(Mode::kExec, attempt);
    return std::move(attempt.outcome->rows);
  }

  core::Result<void> Ping() override {
    auto conn = Acquire();
    if (!conn) return FailureOf(Mode::kRead, Attempt{std::unexpected(conn.error()), false});
    auto ok = (*conn)->Ping();
    Release(std::move(*conn), !ok && ok.error().broken);
    if (!ok) return FailureOf(Mode::kRead, Attempt{std::unexpected(ok.error()), true});
    return {};
  }

  const std::string& ServerVersion() const override {
    static const std::string kUnknown;
    return version_known_.load(std::memory_order_acquire) ? version_ : kUnknown;
  }
  bool IsMariaDB() const override {
    return version_known_.load(std::memory_order_acquire) &&
           version_.find("MariaDB") != std::string::npos;
  }
  const Config& Settings() const override { return config_; }
  void SetObserver(std::function<void(std::string_view)> observer) override {
    observer_ = std::move(observer);
  }

  PoolFigures Figures() const override {
    return {counts_.open.load(), counts_.idle.load(), counts_.in_use.load(),
            counts_.waiters.load()};
  }

 private:
  // A finished statement: reported to the caller's sink (a missing row is no
  // failure) and written to the database log when it failed or was slow.
  void Log(std::source_location where, std::string_view sql, std::chrono::nanoseconds elapsed,
           std::optional<uint64_t> rows, const std::string* error, bool failed) {
    if (options_.on_statement) options_.on_statement(elapsed, failed);
    LogStatement(where, sql, elapsed, rows, error, options_.slow_threshold);
  }

  std::pair<Attempt, std::chrono::nanoseconds> Timed(Mode mode, std::string_view sql,
                                                     std::span<const Param> params) {
    auto start = Clock::now();
    Attempt attempt = Run(mode, sql, params);
    return {std::move(attempt), Clock::now() - start};
  }

  // The caller's error for a failed attempt, with what is known of its effect.
  static std::unexpected<core::Error> FailureOf(Mode mode, const Attempt& attempt) {
    const Failure& failure = attempt.outcome.error();
    core::ErrorKind kind = core::ErrorKind::kInvalid;  // the server refused the statement
    if (!attempt.connected)
      kind = core::ErrorKind::kUnavailable;  // no connection: nothing was sent
    else if (failure.broken)
      kind = mode == Mode::kRead ? core::ErrorKind::kBrokenConnection
                                 : core::ErrorKind::kUnknownOutcome;
    return core::Fail(kind, failure.text);
  }

  std::unexpected<core::Error> Logged(Mode mode, std::source_location where, std::string_view sql,
                                      std::chrono::nanoseconds elapsed, const Attempt& attempt) {
    const std::string& text = attempt.outcome.error().text;
    Log(where, sql, elapsed, attempt.connected ? std::optional<uint64_t>(0) : std::nullopt, &text,
        true);
    return FailureOf(mode, attempt);
  }

  core::Result<uint64_t> Affected(Mode mode, std::string_view sql, std::span<const Param> params,
                                  std::source_location where) {
    auto [attempt, elapsed] = Timed(mode, sql, params);
    if (mode == Mode::kWrite && !attempt.outcome &&
        attempt.outcome.error().code == detail::kDeadlockRolledBack) {
      // Nothing of a rolled-back transaction was applied: it runs once more.
      LogRetry(where, attempt.outcome.error().text, sql);
      auto [again, more] = Timed(mode, sql, params);
      attempt = std::move(again);
      elapsed += more;
    }
    if (!attempt.outcome) return Logged(mode, where, sql, elapsed, attempt);
    Log(where, sql, elapsed, attempt.outcome->affected, nullptr, false);
    return attempt.outcome->affected;
  }

  Attempt Run(Mode mode, std::string_view sql, std::span<const Param> params,
              const RowSink* each = nullptr, std::optional<core::Error>* stopped = nullptr) {
    if (observer_) observer_(sql);
    auto conn = Acquire();
    if (!conn) return Attempt{std::unexpected(conn.error()), false};
    Connection& c = **conn;
    // A write is one statement on a connection in autocommit mode: the server
    // runs it as a transaction of its own, committed when it succeeds and rolled
    // back when it fails, in one round trip instead of three with explicit
    // START TRANSACTION and COMMIT.
    std::expected<Outcome, Failure> outcome =
        c.Run(sql, params, mode != Mode::kExec, each, stopped);
    bool broken = !outcome && outcome.error().broken;
    Release(std::move(*conn), broken);
    return Attempt{std::move(outcome), true};
  }

  // An idle connection (preferably one this thread used last), or a new one
  // while fewer than max_open are open; otherwise the caller waits (suspended
  // when it is a task) until one is released, at most the pool deadline. Idle
  // connections that the server closed meanwhile (a restart, a kill) are dropped
  // here, so no request fails on a connection that was already dead.
  std::expected<std::unique_ptr<Connection>, Failure> Acquire() {
    const auto deadline = Clock::now() + timeouts_.pool_wait;
    while (true) {
      std::unique_ptr<Connection> conn;
      bool open_new = false;
      {
        std::unique_lock lock(mu_);
        if (!idle_.empty()) {
          auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                                 [](const auto& c) { return c->home == ThisThread(); });
          auto chosen = it == idle_.rend() ? std::prev(idle_.end()) : std::prev(it.base());
          conn = std::move(*chosen);
          idle_.erase(chosen);
          --counts_.idle;
        } else if (open_ < options_.max_open) {
          ++open_;
          open_new = true;
        } else {
          Waiter waiter;
          waiters_.push_back(&waiter);
          lock.unlock();
          ++counts_.waiters;
          waiter.ready.Wait(deadline);
          --counts_.waiters;
          lock.lock();
          if (waiter.conn) {
            conn = std::move(waiter.conn);
          } else if (waiter.may_open) {
            open_new = true;  // the releaser counted it already
          } else {
            waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
            return std::unexpected(Failure{PoolTimeoutText(), false});
          }
        }
      }
      if (open_new) return OpenCounted();
      if (conn->Alive()) {
        conn->home = ThisThread();
        ++counts_.in_use;
        return conn;
      }
      conn.reset();  // disconnects outside the lock
      --counts_.open;
      Forget();
    }
  }

  std::string PoolTimeoutText() const {
    return "database pool: no free connection within " +
           std::to_string(timeouts_.pool_wait.count()) + "ms (" +
           std::to_string(options_.max_open) + " in use)";
  }

  // Opens a connection for a slot already counted in open_.
  std::expected<std::unique_ptr<Connection>, Failure> OpenCounted() {
    auto conn = Connection::Open(config_, timeouts_, tls_, options_.statement_cache);
    if (!conn) {
      Forget();
      return conn;
    }
    (*conn)->home = ThisThread();
    ++counts_.open;
    ++counts_.in_use;
    std::call_once(version_once_, [&] {
      version_ = (*conn)->ServerInfo();
      version_known_.store(true, std::memory_order_release);
    });
    return conn;
  }

  // A counted connection is gone: its slot goes to the first waiter, if any.
  void Forget() {
    std::lock_guard lock(mu_);
    --open_;
    if (!waiters_.empty()) {
      Waiter* next = waiters_.front();
      waiters_.pop_front();
      ++open_;
      next->may_open = true;
      next->ready.Set();  // under the lock: the waiter cannot leave before it is told
    }
  }

  // Hands a connection to the first waiter, returns it to the idle list, or
  // closes it when it broke or the idle list is full.
  void Release(std::unique_ptr<Connection> conn, bool broken) {
    --counts_.in_use;
    std::unique_ptr<Connection> closing;
    {
      std::lock_guard lock(mu_);
      if (!broken && !waiters_.empty()) {
        Waiter* next = waiters_.front();
        waiters_.pop_front();
        next->conn = std::move(conn);
        next->ready.Set();
        return;
      }
      if (!broken && idle_.size() < options_.max_idle) {
        idle_.push_back(std::move(conn));
        ++counts_.idle;
        return;
      }
      closing = std::move(conn);
    }
    closing.reset();  // disconnects outside the lock
    --counts_.open;
    Forget();
  }

  Config config_;
  Timeouts timeouts_;
  Tls tls_;
  PoolOptions options_;
  std::function<void(std::string_view)> observer_;

  // The connections by state, for Figures (read without the lock).
  struct {
    std::atomic<int64_t> open{0}, idle{0}, in_use{0}, waiters{0};
  } counts_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::deque<Waiter*> waiters_;
  unsigned open_ = 0;

  std::once_flag version_once_;
  std::atomic<bool> version_known_{false};
  std::string version_;
};

}  // namespace

core::Result<std::shared_ptr<DB>> DB::Open(const Config& config, PoolOptions options) {
  static const int library = mysql_library_init(0, nullptr, nullptr);
  if (library != 0) return core::Fail("could not initialise the MySQL client library");
  auto timeouts = TimeoutsOf(config);
  if (!timeouts) return std::unexpected(timeouts.error());
  auto tls = TlsOf(config);
  if (!tls) return std::unexpected(tls.error());
  return std::shared_ptr<DB>(std::make_shared<PoolDB>(config, *timeouts, std::move(*tls), options));
}

}  // namespace mysql
