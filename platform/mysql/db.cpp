// The pool and the one place every statement passes through: observer, timing,
// the retries and settling of failed statements, and the database log.
#include "platform/mysql/db.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/mysql/bound_limits.hpp"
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
  // It tried to settle a write whose first outcome was lost: unless it ended
  // with an answer of the server, that outcome is still unknown.
  bool settling = false;
  bool connect_timed_out = false;  // the connect failed at its deadline
};

// A request waiting for a pool connection: handed one, or the right to open one.
struct Waiter {
  fiber::Event ready;
  std::unique_ptr<Connection> conn;
  bool may_open = false;
};

// What follows a failed attempt.
enum class Next {
  kAnswer,      // the failure is the answer
  kRunAgain,    // nothing of it was applied: it runs once more
  kRolledBack,  // the server rolled the write back (1213): it runs once more
  kSettle,      // a write whose connection broke while it ran: settled when its caller says how
};

Next NextAfter(Mode mode, const Attempt& attempt) {
  const Failure& failure = attempt.outcome.error();
  if (mode == Mode::kExec) return Next::kAnswer;
  if (mode == Mode::kWrite && failure.code == detail::kDeadlockRolledBack) return Next::kRolledBack;
  // A failed connect is broken too; a full pool (not broken) keeps its answer,
  // and so does a database that did not answer within a deadline: trying
  // again would only wait as long once more.
  if (!failure.broken || failure.timed_out || attempt.connect_timed_out) return Next::kAnswer;
  if (!attempt.connected || !failure.sent || mode == Mode::kRead) return Next::kRunAgain;
  return Next::kSettle;
}

// A read whose rows go to `each` as they arrive (QueryEach). Once a row has
// gone, a failed read is not run again: its rows would be handed on twice.
struct Stream {
  const RowSink* each = nullptr;
  std::optional<core::Error>* stopped = nullptr;
  const uint64_t* handed = nullptr;

  bool Started() const { return handed && *handed > 0; }
};

// What follows a failed try to settle a write whose first outcome was lost:
// while the database stays out of reach, breaks the connection or rolls the
// write back, the outcome is still unknown and settling goes on.
Next NextAfterSettling(const Attempt& attempt) {
  const Failure& failure = attempt.outcome.error();
  if (failure.timed_out || attempt.connect_timed_out) return Next::kAnswer;
  if (!attempt.connected || failure.broken || failure.code == detail::kDeadlockRolledBack)
    return Next::kSettle;
  return Next::kAnswer;
}

// The pauses before each further try of a failed statement (see Timed).
constexpr std::array<std::chrono::milliseconds, 6> kRetryPauses{
    std::chrono::milliseconds(0),   std::chrono::milliseconds(50),  std::chrono::milliseconds(100),
    std::chrono::milliseconds(200), std::chrono::milliseconds(400), std::chrono::milliseconds(800)};

class PoolDB final : public DB {
 public:
  PoolDB(Config config, Timeouts timeouts, Tls tls, PoolOptions options)
      : config_(std::move(config)), timeouts_(timeouts), tls_(std::move(tls)), options_(options) {
    if (options_.max_open == 0) options_.max_open = 1;
  }

  core::Result<Rows> Query(std::string_view sql, std::span<const Param> params,
                           std::source_location where) override {
    auto [rows, elapsed] = Timed(Mode::kRead, sql, params, where);
    if (!rows.outcome) return Logged(Mode::kRead, where, sql, elapsed, rows);
    Log(where, sql, elapsed, rows.outcome->rows.size(), nullptr, false);
    return std::move(rows.outcome->rows);
  }

  core::Result<uint64_t> QueryEach(std::string_view sql, std::span<const Param> params,
                                   const RowSink& each, std::source_location where) override {
    std::optional<core::Error> stopped;
    uint64_t handed = 0;
    const RowSink counted = [&](const Row& row) {
      ++handed;
      return each(row);
    };
    auto [attempt, elapsed] =
        Timed(Mode::kRead, sql, params, where, nullptr, Stream{&counted, &stopped, &handed});
    if (!attempt.outcome) return Logged(Mode::kRead, where, sql, elapsed, attempt);
    Log(where, sql, elapsed, attempt.outcome->streamed, nullptr, false);
    if (stopped) return std::unexpected(std::move(*stopped));
    return attempt.outcome->streamed;
  }

  core::Result<Row> First(std::string_view sql, std::span<const Param> params,
                          std::source_location where) override {
    auto [rows, elapsed] = Timed(Mode::kRead, sql, params, where);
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
    auto [rows, elapsed] = Timed(Mode::kRead, sql, params, where);
    if (!rows.outcome) return Logged(Mode::kRead, where, sql, elapsed, rows);
    Log(where, sql, elapsed, rows.outcome->rows.size(), nullptr, false);
    const Rows& all = rows.outcome->rows;
    return all.empty() ? 0 : all.front().IntAt(0);
  }

  core::Result<uint64_t> Write(std::string_view sql, std::span<const Param> params,
                               std::source_location where) override {
    return Affected(Mode::kWrite, sql, params, nullptr, where);
  }

  core::Result<uint64_t> Write(std::string_view sql, std::span<const Param> params,
                               const Settle& settle, std::source_location where) override {
    return Affected(Mode::kWrite, sql, params, &settle, where);
  }

  core::Result<uint64_t> Exec(std::string_view sql, std::span<const Param> params,
                              std::source_location where) override {
    return Affected(Mode::kExec, sql, params, nullptr, where);
  }

  core::Result<Rows> Probe(std::string_view sql, std::span<const Param> params) override {
    Attempt attempt = Run(Mode::kExec, sql, params, Clock::now() + timeouts_.pool_wait, false);
    if (!attempt.outcome) return FailureOf(Mode::kExec, attempt);
    return std::move(attempt.outcome->rows);
  }

  core::Result<void> Ping() override {
    auto conn = Acquire(Clock::now() + timeouts_.pool_wait, false);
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

  // One statement with what may follow its failure, timed as a whole. A read,
  // or a write of which nothing was applied (the connect failed, or the
  // connection broke before the statement ran), runs again on a fresh
  // connection; a write the server rolled back (1213) runs again; a write whose
  // connection broke while it ran is settled on a fresh connection as its
  // caller says (Settled), and settled again while settling fails the same way.
  // The tries are spaced by kRetryPauses, within the pool deadline: a proxy
  // still routes to a node that has just died for a moment, and a cluster that
  // lost a member rolls writes back until it has re-formed. The database log
  // shows each try.
  std::pair<Attempt, std::chrono::nanoseconds> Timed(Mode mode, std::string_view sql,
                                                     std::span<const Param> params,
                                                     std::source_location where,
                                                     const Settle* settle = nullptr,
                                                     const Stream& stream = {}) {
    const auto start = Clock::now();
    const auto deadline = start + timeouts_.pool_wait;
    Attempt attempt = Run(mode, sql, params, deadline, false, stream);
    for (auto pause : kRetryPauses) {
      if (attempt.outcome || stream.Started()) break;
      const Next next = attempt.settling ? NextAfterSettling(attempt) : NextAfter(mode, attempt);
      if (next == Next::kAnswer || (next == Next::kSettle && !settle)) break;
      if (!Pause(pause, deadline)) break;
      const std::string error = attempt.outcome.error().text;
      switch (next) {
        case Next::kAnswer:
          break;
        case Next::kRolledBack:
          LogRetry(where, error, sql, RetryReason::kRolledBack);
          attempt = Run(mode, sql, params, deadline, false, stream);
          break;
        case Next::kRunAgain:
          LogRetry(where, error, sql, RetryReason::kConnectionLost);
          attempt = Run(mode, sql, params, deadline, true, stream);
          break;
        case Next::kSettle:
          LogRetry(where, error, sql, RetryReason::kOutcomeUnknown);
          attempt = Settled(sql, params, *settle, deadline);
          break;
      }
    }
    return {std::move(attempt), Clock::now() - start};
  }

  // Waits `pause` unless that would pass `deadline`; false when there is no
  // time left for another try.
  static bool Pause(std::chrono::milliseconds pause, Clock::time_point deadline) {
    const auto until = Clock::now() + pause;
    if (until >= deadline) return false;
    if (pause.count() > 0) fiber::Event().Wait(until);
    return true;
  }

  // A write whose first outcome is unknown, on a fresh connection: an INSERT
  // whose key is found was applied and is not sent again; otherwise the write
  // is sent again with the same values.
  Attempt Settled(std::string_view sql, std::span<const Param> params, const Settle& settle,
                  Clock::time_point deadline) {
    if (!settle.key) {
      Attempt again = Run(Mode::kWrite, sql, params, deadline, true);
      again.settling = true;
      return again;
    }
    const KeyCheck* key = &*settle.key;
    if (observer_) observer_(key->sql);
    auto conn = Acquire(deadline, true);
    if (!conn) return Attempt{std::unexpected(conn.error()), false, true};
    Connection& c = **conn;
    std::expected<Outcome, Failure> outcome = Found(c, *key);
    if (outcome && outcome->rows.empty()) {
      if (observer_) observer_(sql);
      outcome = RunOn(c, Mode::kWrite, sql, params);
    } else if (outcome) {
      outcome = Outcome{{}, 1, false};  // the first attempt's row
    }
    Release(std::move(*conn), !outcome && outcome.error().broken);
    return Attempt{std::move(outcome), true, true};
  }

  // Looks the key up. On a Galera cluster the node first applies every write
  // the cluster has committed (wsrep_sync_wait), so that a row committed
  // through the failed node is seen; elsewhere the setting does nothing.
  std::expected<Outcome, Failure> Found(Connection& c, const KeyCheck& key) {
    const bool galera = IsMariaDB();
    if (galera) {
      if (auto set = c.Simple("SET SESSION wsrep_sync_wait = 1"); !set)
        return std::unexpected(set.error());
    }
    auto found = RunOn(c, Mode::kRead, key.sql, key.params);
    if (galera && found) {
      if (auto reset = c.Simple("SET SESSION wsrep_sync_wait = 0"); !reset)
        return std::unexpected(reset.error());
    }
    return found;
  }

  // The caller's error for a failed attempt, with what is known of its effect.
  static std::unexpected<core::Error> FailureOf(Mode mode, const Attempt& attempt) {
    const Failure& failure = attempt.outcome.error();
    core::ErrorKind kind = core::ErrorKind::kInvalid;  // the server refused the statement
    if (attempt.settling && (!attempt.connected || failure.broken))
      kind = core::ErrorKind::kUnknownOutcome;  // the first attempt's effect is still unknown
    else if (!attempt.connected)
      kind = core::ErrorKind::kUnavailable;  // no connection: nothing was sent
    else if (failure.broken)
      kind = mode == Mode::kRead || !failure.sent ? core::ErrorKind::kBrokenConnection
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
                                  const Settle* settle, std::source_location where) {
    auto [attempt, elapsed] = Timed(mode, sql, params, where, settle);
    if (!attempt.outcome) return Logged(mode, where, sql, elapsed, attempt);
    Log(where, sql, elapsed, attempt.outcome->affected, nullptr, false);
    return attempt.outcome->affected;
  }

  // One pass: a connection (a fresh one when `fresh` and the pool has room),
  // the statement, the connection back.
  Attempt Run(Mode mode, std::string_view sql, std::span<const Param> params,
              Clock::time_point deadline, bool fresh, const Stream& stream = {}) {
    if (observer_) observer_(sql);
    const auto start = Clock::now();
    auto conn = Acquire(deadline, fresh);
    if (!conn) return Unconnected(conn.error(), start);
    std::expected<Outcome, Failure> outcome = RunOn(**conn, mode, sql, params, stream);
    bool broken = !outcome && outcome.error().broken;
    Release(std::move(*conn), broken);
    return Attempt{std::move(outcome), true};
  }

  // A failed acquisition. Connector/C tells a connect that hit its deadline
  // from other failures only by its text, so the time it took tells it here.
  Attempt Unconnected(Failure failure, Clock::time_point start) const {
    const auto connect_deadline =
        std::chrono::seconds(std::max<int64_t>(1, (timeouts_.connect.count() + 999) / 1000));
    Attempt attempt{std::unexpected(std::move(failure)), false};
    attempt.connect_timed_out =
        Clock::now() - start >= connect_deadline - std::chrono::milliseconds(50);
    return attempt;
  }

  // The statement on `c`. A write is one statement on a connection in
  // autocommit mode: the server runs it as a transaction of its own, committed
  // when it succeeds and rolled back when it fails, in one round trip instead
  // of three with explicit START TRANSACTION and COMMIT. Cached statements have
  // their LIMIT and OFFSET numbers bound, so that page sizes share one statement.
  std::expected<Outcome, Failure> RunOn(Connection& c, Mode mode, std::string_view sql,
                                        std::span<const Param> params, const Stream& stream = {}) {
    const bool cache = mode != Mode::kExec;
    std::optional<detail::BoundStatement> bound;
    if (cache) bound = detail::BindLimits(sql, params);
    const std::string_view text = bound ? std::string_view(bound->sql) : sql;
    const std::span<const Param> values = bound ? std::span<const Param>(bound->params) : params;
    std::expected<Outcome, Failure> outcome =
        c.Run(text, values, cache, stream.each, stream.stopped);
    if (!outcome && detail::IsOutOfResources(outcome.error().code)) {
      // Freeing this connection's statements did not make room: the idle
      // connections' go too, and the statement prepares once more.
      if (ShedIdleStatements() > 0) outcome = c.Run(text, values, cache, stream.each, stream.stopped);
    }
    return outcome;
  }

  // Closes the cached statements of every idle connection and waits until the
  // server has done so (a ping each: a close has no answer). Returns how many
  // connections had statements.
  size_t ShedIdleStatements() {
    std::vector<std::unique_ptr<Connection>> taken;
    for (Shelf& shelf : shelves_) {
      std::lock_guard lock(shelf.mu);
      for (auto& conn : shelf.idle) taken.push_back(std::move(conn));
      shelf.idle.clear();
    }
    counts_.idle -= static_cast<int64_t>(taken.size());
    counts_.in_use += static_cast<int64_t>(taken.size());
    size_t shed = 0;
    for (auto& conn : taken) {
      bool broken = false;
      if (conn->CachedStatements() > 0) {
        ++shed;
        conn->FreeStatements();
        broken = !conn->Ping();
      }
      Release(std::move(conn), broken);
    }
    return shed;
  }

  // An idle connection (preferably one this thread used last), or a new one
  // while fewer than max_open are open; otherwise the caller waits (suspended
  // when it is a task) until one is released, at most the pool deadline. Idle
  // connections that the server closed meanwhile (a restart, a kill) are dropped
  // here, so no request fails on a connection that was already dead.
  // With `fresh`, a new connection is opened while the pool has room.
  std::expected<std::unique_ptr<Connection>, Failure> Acquire(Clock::time_point deadline,
                                                              bool fresh) {
    while (true) {
      std::unique_ptr<Connection> conn;
      bool open_new = fresh && TakeSlot();
      if (!open_new) conn = TakeIdle();
      if (!conn && !open_new) {
        std::unique_lock lock(mu_);
        if (open_ < options_.max_open) {
          ++open_;
          open_new = true;
        } else if (!(conn = TakeIdle())) {
          // Queued before the shelves are looked at once more (still under the
          // lock): a connection shelved after that look sees the queue.
          Waiter waiter;
          waiters_.push_back(&waiter);
          queued_.fetch_add(1);
          if ((conn = TakeIdle())) {
            Dequeue(&waiter);
          } else {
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
              Dequeue(&waiter);
              return std::unexpected(Failure{PoolTimeoutText(), false});
            }
          }
        }
      }
      if (open_new) return OpenCounted();
      if (conn->Alive()) {
        ++counts_.in_use;
        return conn;
      }
      conn.reset();  // disconnects outside the lock
      --counts_.open;
      Forget();
    }
  }

  // Counts a new connection while the pool has room.
  bool TakeSlot() {
    std::lock_guard lock(mu_);
    if (open_ >= options_.max_open) return false;
    ++open_;
    return true;
  }

  // Takes a waiter out of the queue (under mu_).
  void Dequeue(Waiter* waiter) {
    auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (it == waiters_.end()) return;
    waiters_.erase(it);
    queued_.fetch_sub(1);
  }

  // The first waiter (under mu_), taken out of the queue; null when none waits.
  Waiter* NextWaiter() {
    if (waiters_.empty()) return nullptr;
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    queued_.fetch_sub(1);
    return next;
  }

  // An idle connection from this thread's shelf, else from any other.
  std::unique_ptr<Connection> TakeIdle() {
    const size_t own = OwnShelf();
    for (size_t i = 0; i < kShelves; ++i) {
      Shelf& shelf = shelves_[(own + i) % kShelves];
      std::lock_guard lock(shelf.mu);
      if (shelf.idle.empty()) continue;
      auto conn = std::move(shelf.idle.back());
      shelf.idle.pop_back();
      --counts_.idle;
      return conn;
    }
    return nullptr;
  }

  // The shelf of the calling thread: threads are spread over the shelves in
  // the order they first use a pool.
  static size_t OwnShelf() {
    static std::atomic<size_t> next{0};
    thread_local const size_t own = next.fetch_add(1) % kShelves;
    return own;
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
    if (Waiter* next = NextWaiter()) {
      ++open_;
      next->may_open = true;
      next->ready.Set();  // under the lock: the waiter cannot leave before it is told
    }
  }

  // Hands a connection to the first waiter, puts it on this thread's shelf of
  // idle connections, or closes it when it broke or max_idle are idle.
  void Release(std::unique_ptr<Connection> conn, bool broken) {
    --counts_.in_use;
    if (!broken && queued_.load() > 0) {
      std::lock_guard lock(mu_);
      if (Waiter* next = NextWaiter()) {
        next->conn = std::move(conn);
        next->ready.Set();
        return;
      }
    }
    if (!broken && counts_.idle.fetch_add(1) < static_cast<int64_t>(options_.max_idle)) {
      {
        Shelf& shelf = shelves_[OwnShelf()];
        std::lock_guard lock(shelf.mu);
        shelf.idle.push_back(std::move(conn));
      }
      // A caller that queued meanwhile may have looked at this shelf before.
      if (queued_.load() > 0) HandShelvedToWaiters();
      return;
    }
    if (!broken) --counts_.idle;
    conn.reset();  // disconnects outside the lock
    --counts_.open;
    Forget();
  }

  void HandShelvedToWaiters() {
    std::lock_guard lock(mu_);
    while (!waiters_.empty()) {
      auto conn = TakeIdle();
      if (!conn) return;
      Waiter* next = NextWaiter();
      next->conn = std::move(conn);
      next->ready.Set();
    }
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
  // open_ and the waiters; taken before a shelf's lock, never after.
  std::mutex mu_;
  std::deque<Waiter*> waiters_;
  std::atomic<size_t> queued_{0};  // waiters_.size(), read without the lock
  unsigned open_ = 0;
  // Idle connections, on the shelf of the thread that released them: the
  // event loops take and return connections without contending for one lock,
  // and a connection mostly returns to the loop whose reactor knows its socket.
  static constexpr size_t kShelves = 16;
  struct alignas(64) Shelf {
    std::mutex mu;
    std::vector<std::unique_ptr<Connection>> idle;
  };
  std::array<Shelf, kShelves> shelves_;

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
