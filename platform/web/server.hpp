#pragma once
// Plain HTTP/1.1 server for an Engine on the process's event loops: keep-alive
// and pipelining, no idle time limit, deadlines for requests that arrive and
// answers that leave too slowly. A connection, its requests and their
// database round trips stay on the loop that accepted it; each request runs as
// a task that is suspended while it waits (for the database, a pool
// connection, a password hash), so a waiting request holds no thread. A request
// head over 64 KiB answers 431 and a body over 8 MiB answers 413 (then the
// connection closes).
#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/web/deadlines.hpp"
#include "platform/web/engine.hpp"
#include "platform/web/loops.hpp"

namespace metrics {
struct ServerMetrics;
}  // namespace metrics

namespace web {

class MemoryBudget;

struct ServerOptions {
  size_t header_limit = 64 * 1024;
  size_t body_limit = 8 * 1024 * 1024;
  // Requests refused before routing (431, 413, 408, a malformed head, an
  // unfinished one cut with 503 for room or by a stop) get an access-log line
  // like the engine's Logger writes.
  bool log_refused = false;
  // A head not complete this long after its first byte, or a body that stalls
  // this long, is answered 408 and closed; an answer that stalls is dropped.
  Deadlines deadlines;
  // At start the soft open-file limit is raised to the hard limit. Connections
  // are capped at that limit less what is open then, this reserve (for the
  // database pool's sockets, the files the service opens and other servers'
  // budgets) and the server's own reserve (below); at the cap the connection
  // idle longest, or longest without progress on an unfinished request, is
  // closed for a new one, and with none such the new one is answered 503 and
  // closed (never left waiting in the backlog).
  size_t descriptor_reserve = 128;
  // A cap below what the descriptors allow; 0: none.
  size_t max_connections = 0;
  // Refused connections read from before they close (so their answer arrives),
  // at most; past it they close at once. Part of the server's own reserve.
  size_t lingering_refusals = 32;
  // Connections admitted at the cap while the ones closed to make room for
  // them are still closing, at most; past it a new connection is refused. Part
  // of the server's own reserve.
  size_t eviction_slack = 64;
  // Where the connections and the start of a drain are reported; null: nowhere
  // (the admin listener's own connections are no figures of the API).
  metrics::ServerMetrics* metrics = nullptr;
  // Bounds the bytes held for clients (see budget.hpp); null: no bound. It
  // outlives the server.
  MemoryBudget* budget = nullptr;
};

class Server {
 public:
  // Listens on `address` (":3030" means port 3030 on all interfaces,
  // "127.0.0.1:0" an ephemeral loopback port) and serves `engine` on `loops`
  // (both outlive the server). Fails with the reason it cannot listen, for
  // example "listen tcp :3030: bind: address already in use".
  static core::Result<std::unique_ptr<Server>> Start(EventLoops& loops, std::string_view address,
                                                     const Engine& engine,
                                                     ServerOptions options = {});
  // Stops and waits until drained, however long that takes: a caller that
  // cannot wait ends the process instead (see WaitUntilDrained).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound port.
  unsigned short Port() const;

  // The most descriptors the server holds: its connection cap and its own
  // reserve (refused connections being read from, the spare for accepting when
  // out of descriptors, connections closing to make room). Another server of
  // the process counts it in its descriptor_reserve.
  size_t DescriptorBudget() const;

  // Requests received and not yet answered in full.
  size_t RequestsInFlight() const;

  // Begins a drain (from any thread, once counts): the listener closes (new
  // connections are refused), requests already received are answered with
  // "Connection: close", and idle connections and unfinished requests close
  // after a short linger (a request finished within it is answered).
  void Stop();

  // After Stop: waits until every connection is gone, at most `grace`. False
  // when some are left then: requests still in flight (RequestsInFlight) cannot
  // be unwound safely, so the caller ends the process.
  bool WaitUntilDrained(std::chrono::milliseconds grace);

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
