#pragma once
// The admin listener, beside the API and off unless ADMIN_ADDR names its address:
//   GET /livez    200 while the process serves
//   GET /readyz   200 when a database ping answers within the deadline; 503
//                 while the API drains before a stop or when it does not
//   GET /metrics  every metric in the Prometheus text format
// It writes nothing to the console.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/metrics/registry.hpp"
#include "platform/mysql/db.hpp"
#include "platform/web/engine.hpp"
#include "platform/web/server.hpp"

namespace admin {

inline constexpr std::chrono::milliseconds kPingDeadline{1000};
// The admin listener's connections, refused ones it reads from before closing,
// and ones admitted while those closed to make room for them are closing.
inline constexpr size_t kMaxConnections = 32;
inline constexpr size_t kLingeringRefusals = 4;
inline constexpr size_t kEvictionSlack = 8;

// A database ping bounded by a deadline, run as a task. A ping that outlives
// the deadline keeps running; checks meanwhile wait for that one instead of
// piling up new ones.
class DatabaseProbe {
 public:
  DatabaseProbe(std::shared_ptr<mysql::DB> db, std::chrono::milliseconds deadline)
      : db_(std::move(db)), deadline_(deadline) {}

  // nullopt when the database answered in time, else why not.
  std::optional<std::string> Check();

 private:
  struct Ping;  // one ping and the checks waiting for it

  std::shared_ptr<mysql::DB> db_;
  std::chrono::milliseconds deadline_;
  std::mutex mu_;
  std::shared_ptr<Ping> pending_;  // the ping running or last run
};

// The admin engine: /livez, /readyz, /metrics (of `registry`, which outlives it).
std::unique_ptr<web::Engine> NewRouter(std::shared_ptr<DatabaseProbe> probe,
                                       metrics::Registry& registry);

// The admin engine served on an address of its own.
struct Listener {
  std::unique_ptr<web::Engine> engine;
  std::unique_ptr<web::Server> server;  // goes first: it serves the engine
};

// Serves the admin engine on `address` ("127.0.0.1:9464") on `loops`, which
// the API shares, with at most kMaxConnections connections; the error that
// kept it from listening. Its server's DescriptorBudget is what the API's
// listener must leave it.
core::Result<Listener> Start(web::EventLoops& loops, std::string_view address,
                             std::shared_ptr<mysql::DB> db, metrics::Registry& registry);

}  // namespace admin
