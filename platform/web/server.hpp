#pragma once
// Plain HTTP/1.1 server for an Engine: one I/O thread per core, handlers on a
// bounded worker pool, keep-alive and pipelining, no time limits. A request head
// over 64 KiB answers 431 and a body over 8 MiB answers 413 (then the connection closes).
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/web/engine.hpp"

namespace web {

struct ServerOptions {
  unsigned io_threads = 0;       // 0: one per core
  unsigned worker_threads = 0;   // 0: a multiple of the core count
  size_t header_limit = 64 * 1024;
  size_t body_limit = 8 * 1024 * 1024;
};

// Listens on `address` (":3030" means port 3030 on all interfaces) and serves
// until a fatal error, which it returns (for example the listen error).
core::Error ListenAndServe(std::string_view address, const Engine& engine, ServerOptions options = {});

}  // namespace web
