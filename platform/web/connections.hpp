#pragma once
// What the parts of one server share (server.cpp, listener.cpp, session.cpp,
// refusal.cpp): the limits, the live connections that a drain waits on, and per
// event loop the connections on it and the ones that may be closed for room.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include "platform/metrics/registry.hpp"
#include "platform/web/deadlines.hpp"
#include "platform/web/budget.hpp"
#include "platform/web/engine.hpp"

namespace web {

class Session;

// What a refused connection may still send before it is closed.
inline constexpr size_t kDrainLimit = 256 * 1024;
// The read buffer holds at most the head limit and this much more: a head, a
// chunk-size line or a trailer that does not fit is refused with 431 instead
// of growing the buffer (chunk data and bodies pass through it in pieces).
inline constexpr size_t kReadMargin = 4 * 1024;
// What an idle connection reads when its next request arrives: a typical
// request head whole, in one read. An idle connection keeps a buffer this large.
inline constexpr size_t kIdleReadSize = 1024;
// What the access log shows at most of a refused request's method.
inline constexpr size_t kLoggedMethodLimit = 32;
// Connections allowed however low the descriptor limit is.
inline constexpr size_t kMinConnections = 16;
// How long a half-closed connection waits for its peer to close.
inline constexpr std::chrono::milliseconds kCloseLinger{2'000};
// While draining, an idle connection or one with an unfinished request is kept
// this long for a request its client may already have sent (or be finishing);
// such a request is answered with "Connection: close".
inline constexpr std::chrono::milliseconds kDrainLinger{300};
// What an unfinished request must receive to count as progress: a connection
// that has gone longest without receiving this much is closed first for room.
inline constexpr size_t kProgressUnit = 1024;
// How many milliseconds a new connection waits, at most, for the connections
// closed for its room to finish closing before it is refused.
inline constexpr int kAdmitPatience = 200;
// A connection refused at the cap is answered, half-closed and read from for at
// most this long and this many bytes, so that its client sees the answer
// instead of a reset caused by a request left unread.
inline constexpr std::chrono::milliseconds kRefusalLinger{1'000};
inline constexpr size_t kRefusalReadLimit = 64 * 1024;

// What all of a server's loops share: the engine, the limits, where the
// connections are reported, and the count of live connections that a drain
// waits on.
struct Shared {
  const Engine& engine;
  size_t header_limit;
  size_t body_limit;
  bool log_refused;
  size_t max_connections;
  Deadlines deadlines;
  size_t lingering_refusals;  // refused connections read from at once, at most
  // Connections admitted at the cap while the ones closed for them are still
  // closing (on their loops): past this many, a new connection is refused.
  size_t eviction_slack;
  metrics::ServerMetrics& metrics;
  MemoryBudget* budget;  // null: bytes held for clients are not bounded
  std::mutex mu;
  std::condition_variable changed;
  size_t live = 0;
  bool draining = false;
  std::atomic<size_t> serving{0};  // requests from their dispatch until their answer is written
  // Refused connections being read from (shared with them: they may outlive the server).
  std::shared_ptr<std::atomic<size_t>> refusing = std::make_shared<std::atomic<size_t>>(0);

  void Opened() {
    metrics.connections_open.Add();
    std::lock_guard lock(mu);
    ++live;
  }
  void Closed() {
    metrics.connections_open.Sub();
    std::lock_guard lock(mu);
    if (--live == 0) changed.notify_all();
  }
};

// A connection that may be closed for room: idle, or with an unfinished
// request. `since` is when it became idle, or when its request last made
// progress (its first byte, then every kProgressUnit bytes).
struct Evictable {
  std::chrono::steady_clock::time_point since;
  std::weak_ptr<Session> session;
  bool evicted = false;  // the listener asked it to close
};

// One event loop as one server sees it: its connections (touched only on the
// loop's thread), and the evictable ones in the order of their `since` (shared
// with the listener, which closes the one quiet longest when connections are
// at the cap).
struct Loop {
  explicit Loop(boost::asio::io_context& context) : ioc(context) {}
  boost::asio::io_context& ioc;
  std::list<Session*> sessions;
  bool draining = false;
  std::mutex evictable_mu;
  std::list<Evictable> evictable;
  BudgetShard budget_shard;  // its connections reading a request
};

}  // namespace web
