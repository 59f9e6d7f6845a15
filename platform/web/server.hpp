#pragma once
// Plain HTTP/1.1 server for an Engine: one event loop per thread (at least as
// many as cores), keep-alive and pipelining, no idle time limit. A connection,
// its requests and their database round trips stay on the loop that accepted
// it; each request runs as a task that is suspended while it waits (for the
// database, a pool connection, a password hash), so a waiting request holds no
// thread. A request head over 64 KiB answers 431 and a body over 8 MiB answers
// 413 (then the connection closes).
#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/web/engine.hpp"

namespace web {

struct ServerOptions {
  unsigned loops = 0;  // event-loop threads; 0: one per core
  size_t header_limit = 64 * 1024;
  size_t body_limit = 8 * 1024 * 1024;
  // Requests refused before routing (431, 413, a malformed head) get an
  // access-log line like the engine's Logger writes.
  bool log_refused = false;
  // At start the soft open-file limit is raised to the hard limit. Connections
  // are capped at that limit less what is open then and this reserve (for the
  // database pool's sockets and the files the service opens); at the cap the
  // connection idle longest is closed for a new one, and with none idle the new
  // one is answered 503 and closed (never left waiting in the backlog).
  size_t descriptor_reserve = 128;
  // Whether the connections are reported in metrics::Server(), the figures of
  // the API's listener (the admin listener's own connections are not).
  bool report_connections = true;
  // Called once with the bound port when the listener is open (port 0 picks one).
  std::function<void(unsigned short port)> on_listening;
  // A stop request drains: the listener closes (new connections are refused),
  // requests already received are answered with "Connection: close", idle
  // connections close, and ListenAndServe returns "http: Server closed" once
  // nothing is in flight, or after `grace` (the process then ends at once with
  // status 0, since requests still in flight cannot be unwound safely).
  std::stop_token stop;
  std::chrono::milliseconds grace{20'000};
};

// Listens on `address` (":3030" means port 3030 on all interfaces, "127.0.0.1:0"
// an ephemeral loopback port) and serves until stopped or a fatal error, which it
// returns (for example "listen tcp :3030: bind: address already in use").
core::Error ListenAndServe(std::string_view address, const Engine& engine, ServerOptions options = {});

}  // namespace web
