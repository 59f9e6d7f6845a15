#pragma once
// What the parts of one server share (server.cpp, listener.cpp, session.cpp):
// the limits, the live connections that a drain waits on, and per event loop
// the connections on it and its idle ones.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include "platform/metrics/registry.hpp"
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
// What the access log shows at most of a refused request's method.
inline constexpr size_t kLoggedMethodLimit = 32;
// Connections allowed however low the descriptor limit is.
inline constexpr size_t kMinConnections = 16;
// How long a half-closed connection waits for its peer to close.
inline constexpr std::chrono::milliseconds kCloseLinger{2'000};
// While draining, an idle connection is kept this long for a request its client
// may already have sent; it is answered with "Connection: close".
inline constexpr std::chrono::milliseconds kDrainLinger{300};

// What all of a server's loops share: the engine, the limits, where the
// connections are reported, and the count of live connections that a drain
// waits on.
struct Shared {
  const Engine& engine;
  size_t header_limit;
  size_t body_limit;
  bool log_refused;
  size_t max_connections;
  metrics::ServerMetrics& metrics;
  MemoryBudget* budget;  // null: bytes held for clients are not bounded
  std::mutex mu;
  std::condition_variable changed;
  size_t live = 0;
  bool draining = false;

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

struct IdleEntry {
  std::chrono::steady_clock::time_point since;
  std::weak_ptr<Session> session;
  bool evicted = false;  // the listener asked it to close
};

// One event loop as one server sees it: its connections (touched only on the
// loop's thread), and its idle connections in the order they became idle
// (shared with the listener, which closes the longest idle one when
// connections are at the cap).
struct Loop {
  explicit Loop(boost::asio::io_context& context) : ioc(context) {}
  boost::asio::io_context& ioc;
  std::list<Session*> sessions;
  bool draining = false;
  std::mutex idle_mu;
  std::list<IdleEntry> idle;
  BudgetShard budget_shard;  // its connections reading a request
};

}  // namespace web
