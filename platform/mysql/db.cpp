// The pool and the one place every statement passes through: observer, timing,
// transaction framing for writes, and the database log.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/mysql/connection.hpp"
#include "platform/mysql/db.hpp"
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

class PoolDB final : public DB {
 public:
  PoolDB(Config config, PoolOptions options) : config_(std::move(config)), options_(options) {
    if (options_.max_open == 0) options_.max_open = 1;
  }

  core::Result<Rows> Query(std::string_view sql, std::span<const Param> params, std::source_location where) override {
    auto [rows, elapsed] = Timed(Mode::kRead, sql, params);
    if (!rows.outcome) return Logged(where, sql, elapsed, rows);
    LogStatement(where, sql, elapsed, rows.outcome->rows.size(), nullptr);
    return std::move(rows.outcome->rows);
  }

  core::Result<Row> First(std::string_view sql, std::span<const Param> params, std::source_location where) override {
    auto [rows, elapsed] = Timed(Mode::kRead, sql, params);
    if (!rows.outcome) return Logged(where, sql, elapsed, rows);
    if (rows.outcome->rows.empty()) {
      static const std::string kNotFound = "record not found";
      LogStatement(where, sql, elapsed, 0, &kNotFound);
      return core::Fail(kNotFound);
    }
    LogStatement(where, sql, elapsed, rows.outcome->rows.size(), nullptr);
    return std::move(rows.outcome->rows.front());
  }

  core::Result<int64_t> Count(std::string_view sql, std::span<const Param> params, std::source_location where) override {
    auto [rows, elapsed] = Timed(Mode::kRead, sql, params);
    if (!rows.outcome) return Logged(where, sql, elapsed, rows);
    LogStatement(where, sql, elapsed, rows.outcome->rows.size(), nullptr);
    const Rows& all = rows.outcome->rows;
    return all.empty() ? 0 : all.front().IntAt(0);
  }

  core::Result<uint64_t> Write(std::string_view sql, std::span<const Param> params, std::source_location where) override {
    return Affected(Mode::kWrite, sql, params, where);
  }

  core::Result<uint64_t> Exec(std::string_view sql, std::span<const Param> params, std::source_location where) override {
    return Affected(Mode::kExec, sql, params, where);
  }

  core::Result<Rows> Probe(std::string_view sql, std::span<const Param> params) override {
    Attempt attempt = Run(Mode::kExec, sql, params);
    if (!attempt.outcome) return core::Fail(attempt.outcome.error().text);
    return std::move(attempt.outcome->rows);
  }

  core::Result<void> Ping() override {
    auto conn = Acquire();
    if (!conn) return core::Fail(conn.error().text);
    auto ok = (*conn)->Ping();
    Release(std::move(*conn), !ok && ok.error().broken);
    if (!ok) return core::Fail(ok.error().text);
    return {};
  }

  const std::string& ServerVersion() const override {
    static const std::string kUnknown;
    return version_known_.load(std::memory_order_acquire) ? version_ : kUnknown;
  }
  bool IsMariaDB() const override {
    return version_known_.load(std::memory_order_acquire) && version_.find("MariaDB") != std::string::npos;
  }
  const Config& Settings() const override { return config_; }
  void SetObserver(std::function<void(std::string_view)> observer) override { observer_ = std::move(observer); }

 private:
  std::pair<Attempt, std::chrono::nanoseconds> Timed(Mode mode, std::string_view sql, std::span<const Param> params) {
    auto start = Clock::now();
    Attempt attempt = Run(mode, sql, params);
    return {std::move(attempt), Clock::now() - start};
  }

  std::unexpected<core::Error> Logged(std::source_location where, std::string_view sql,
                                      std::chrono::nanoseconds elapsed, const Attempt& attempt) {
    const std::string& text = attempt.outcome.error().text;
    LogStatement(where, sql, elapsed, attempt.connected ? std::optional<uint64_t>(0) : std::nullopt, &text);
    return core::Fail(text);
  }

  core::Result<uint64_t> Affected(Mode mode, std::string_view sql, std::span<const Param> params,
                                  std::source_location where) {
    auto [attempt, elapsed] = Timed(mode, sql, params);
    if (!attempt.outcome) return Logged(where, sql, elapsed, attempt);
    LogStatement(where, sql, elapsed, attempt.outcome->affected, nullptr);
    return attempt.outcome->affected;
  }

  Attempt Run(Mode mode, std::string_view sql, std::span<const Param> params) {
    if (observer_) observer_(sql);
    auto conn = Acquire();
    if (!conn) return Attempt{std::unexpected(conn.error()), false};
    Connection& c = **conn;
    std::expected<Outcome, Failure> outcome;
    if (mode == Mode::kWrite) {
      if (auto begun = c.Simple("START TRANSACTION"); !begun) {
        outcome = std::unexpected(begun.error());
      } else {
        outcome = c.Run(sql, params, true);
        if (outcome) {
          if (auto committed = c.Simple("COMMIT"); !committed) outcome = std::unexpected(committed.error());
        }
        if (!outcome && !outcome.error().broken) {
          if (auto rolled = c.Simple("ROLLBACK"); !rolled) outcome.error().broken = true;
        }
      }
    } else {
      outcome = c.Run(sql, params, mode == Mode::kRead);
    }
    bool broken = !outcome && outcome.error().broken;
    Release(std::move(*conn), broken);
    return Attempt{std::move(outcome), true};
  }

  // An idle connection, or a new one while fewer than max_open are open. Idle
  // connections that the server closed meanwhile (a restart, a kill) are
  // dropped here, so no request fails on a connection that was already dead.
  // The liveness poll runs outside the lock; a taken connection still counts as open.
  std::expected<std::unique_ptr<Connection>, Failure> Acquire() {
    while (true) {
      std::unique_ptr<Connection> conn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !idle_.empty() || open_ < options_.max_open; });
        if (idle_.empty()) {
          ++open_;
          break;
        }
        conn = std::move(idle_.back());
        idle_.pop_back();
      }
      if (conn->Alive()) return conn;
      conn.reset();  // disconnects outside the lock
      {
        std::lock_guard lock(mu_);
        --open_;
      }
      cv_.notify_one();  // room for a new connection
    }
    auto conn = Connection::Open(config_, options_.statement_cache);
    if (!conn) {
      std::lock_guard lock(mu_);
      --open_;
      cv_.notify_one();
      return conn;
    }
    std::call_once(version_once_, [&] {
      version_ = (*conn)->ServerInfo();
      version_known_.store(true, std::memory_order_release);
    });
    return conn;
  }

  // Returns a connection to the idle list, or closes it when it broke or the list is full.
  void Release(std::unique_ptr<Connection> conn, bool broken) {
    std::unique_ptr<Connection> closing;
    {
      std::lock_guard lock(mu_);
      if (broken || idle_.size() >= options_.max_idle) {
        closing = std::move(conn);
        --open_;
      } else {
        idle_.push_back(std::move(conn));
      }
    }
    cv_.notify_one();
  }  // `closing` disconnects here, outside the lock

  Config config_;
  PoolOptions options_;
  std::function<void(std::string_view)> observer_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Connection>> idle_;
  unsigned open_ = 0;

  std::once_flag version_once_;
  std::atomic<bool> version_known_{false};
  std::string version_;
};

}  // namespace

core::Result<std::shared_ptr<DB>> DB::Open(const Config& config, PoolOptions options) {
  static const int library = mysql_library_init(0, nullptr, nullptr);
  if (library != 0) return core::Fail("could not initialise the MySQL client library");
  return std::shared_ptr<DB>(std::make_shared<PoolDB>(config, options));
}

}  // namespace mysql
