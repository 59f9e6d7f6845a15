#pragma once
// Plain HTTP/1.1 server for an Engine: one I/O thread per core, keep-alive and
// pipelining, no time limits. Handlers run on the I/O thread that read the
// request (a blocked handler holds only its own thread and connection), or on a
// bounded worker pool when one is asked for. A request head
// over 64 KiB answers 431 and a body over 8 MiB answers 413 (then the connection closes).
#include <cstddef>
#include <functional>
#include <string>
#include <vector>
#include <stop_token>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/web/engine.hpp"

namespace web {

struct ServerOptions {
  unsigned io_threads = 0;      // 0: one per core (at least 4 when handlers run on them)
  unsigned worker_threads = 0;  // 0: handlers run on the I/O threads; N: on a pool of N threads
  // Requests for these exact paths (CPU-heavy handlers such as password
  // hashing) run on a pool of `offload_threads` (0: one per core) instead of an
  // event-loop thread, so the loop threads keep serving everything else.
  std::vector<std::string> offload_paths;
  unsigned offload_threads = 0;
  size_t header_limit = 64 * 1024;
  size_t body_limit = 8 * 1024 * 1024;
  // Called once with the bound port when the listener is open (port 0 picks one).
  std::function<void(unsigned short port)> on_listening;
  // A stop request closes the listener and every connection; ListenAndServe
  // then returns "http: Server closed".
  std::stop_token stop;
};

// Listens on `address` (":3030" means port 3030 on all interfaces, "127.0.0.1:0"
// an ephemeral loopback port) and serves until a fatal error, which it returns
// (for example "listen tcp :3030: bind: address already in use").
core::Error ListenAndServe(std::string_view address, const Engine& engine,
                           ServerOptions options = {});

}  // namespace web
