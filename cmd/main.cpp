// Entry point: read the settings, open the database, assemble the router,
// migrate the schema, then serve over HTTP on :3030 (with the admin listener
// when ADMIN_ADDR is set) or as an AWS Lambda function.
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "docs/docs.hpp"
#include "internal/admin/admin.hpp"
#include "internal/database/database.hpp"
#include "internal/helpers/settings.hpp"
#include "internal/routers/router.hpp"
#include "platform/console/console.hpp"
#include "platform/crypto/bcrypt.hpp"
#include "platform/lambda/lambda.hpp"
#include "platform/metrics/registry.hpp"
#include "platform/mysql/db.hpp"
#include "platform/web/budget.hpp"
#include "platform/web/server.hpp"

namespace {

// The admin listener and the request metrics it reports run only in the HTTP mode.
bool AdminEnabled(const helpers::Settings& settings) {
  return !settings.admin_addr.empty() && !helpers::InLambda();
}

// The objects of the process, made once by main and handed down. Never
// destroyed: the event loops serve (and the admin listener reads the metrics)
// until the process ends.
struct Process {
  metrics::Registry metrics;
  std::shared_ptr<crypto::PasswordHasher> hasher;
  std::unique_ptr<web::EventLoops> loops;  // the HTTP mode's, shared by both listeners
};

// What the route fragments are handed, from the settings.
routers::Dependencies RouterDependencies(const helpers::Settings& settings, Process& process) {
  routers::Dependencies deps;
  deps.hasher = process.hasher;
  deps.metrics = &process.metrics;
  deps.signing_key = settings.token_signing_key;
  deps.trusted_proxies = settings.trusted_proxies;
  deps.login_limits.per_name = settings.login_failures_per_name;
  deps.login_limits.per_address = settings.login_failures_per_address;
  deps.login_limits.window = std::chrono::seconds(settings.login_failure_window_seconds);
  deps.registration_limits.per_address = settings.registrations_per_address;
  deps.registration_limits.window = std::chrono::seconds(settings.registration_window_seconds);
  deps.request_metrics = AdminEnabled(settings);
  deps.list_reading = settings.list_scale ? repositories::ListReading::kScaled
                                          : repositories::ListReading::kCounting;
  return deps;
}

constexpr std::string_view kAddress = ":3030";
constexpr size_t kMinimumKeyBytes = 32;

// SIGTERM and SIGINT: the first stops the service gracefully (the HTTP server
// drains; the Lambda mode ends after the current invocation's answer), a second
// ends the process at once. Blocked in every thread and taken by one of its own.
std::stop_source Stopping;

void WatchSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int signal = 0;
    sigwait(&signals, &signal);
    Stopping.request_stop();
    sigwait(&signals, &signal);
    _exit(128 + signal);
  }).detach();
}

// Returns once the first SIGTERM or SIGINT has come.
void WaitForStop() {
  std::promise<void> stopped;
  std::stop_callback on_stop(Stopping.get_token(), [&] { stopped.set_value(); });
  stopped.get_future().wait();
}

// The pool reports its statements into the registry, which reads its connections at scrape time.
mysql::PoolOptions PoolOptions(metrics::DatabaseMetrics& figures) {
  mysql::PoolOptions options;
  options.on_statement = [&figures](std::chrono::nanoseconds elapsed, bool failed) {
    figures.statement_duration.Observe(elapsed);
    if (failed) figures.errors.Add();
  };
  return options;
}

void Init(const helpers::Settings& settings, Process& process) {
  if (!settings.invalid.empty()) console::Fatal(settings.invalid);
  if (settings.token_signing_key.empty()) {
    console::Fatal("TOKEN_SIGNING_KEY is not set: the bearer-token signing key is required");
  }
  if (settings.token_signing_key.size() < kMinimumKeyBytes) {
    console::Fatal("TOKEN_SIGNING_KEY is too short: at least 32 bytes are required");
  }
  process.hasher = std::make_shared<crypto::PasswordHasher>(settings.password_hash_queue);
  database::Init(settings.database_dsn, settings.database_tls_ca,
                 PoolOptions(process.metrics.database));
  process.metrics.refresh = [db = database::DB, hasher = process.hasher](metrics::Registry& m) {
    const mysql::PoolFigures f = db->Figures();
    m.database.connections_open.Set(f.open);
    m.database.connections_idle.Set(f.idle);
    m.database.connections_in_use.Set(f.in_use);
    m.database.waiters.Set(f.waiters);
    m.auth.hashing_queue_depth.Set(hasher->Waiting());
    m.console.lines_dropped.Set(static_cast<int64_t>(console::DroppedLines()));
  };
  routers::Init(database::DB, RouterDependencies(settings, process));
  database::AutoMigrate();
  // The scaled totals are only as right as their counts: without them the process does not serve.
  if (settings.list_scale) {
    if (auto counted = database::MigrateRowCounts(*database::DB); !counted)
      console::Fatal("LIST_SCALE: the row counts could not be set up: " + counted.error().message);
  }
}

[[noreturn]] void Run(const helpers::Settings& settings, Process& process) {
  if (helpers::InLambda()) {
    auto served = lambda::Start(kAddress, *routers::Router, Stopping.get_token());
    if (!served) console::Fatal(served.error().message);
    std::exit(0);
  }
  process.loops = std::make_unique<web::EventLoops>();
  std::optional<admin::Listener> admin;
  if (AdminEnabled(settings)) {
    auto started = admin::Start(*process.loops, settings.admin_addr, database::DB, process.metrics);
    if (!started) console::Fatal("admin listener: " + started.error().message);
    admin = std::move(*started);
  }
  web::ReturnLargeBlocksAtOnce();
  web::MemoryBudget budget(settings.client_memory_mib > 0
                               ? size_t{settings.client_memory_mib} * 1024 * 1024
                               : web::DefaultMemoryBudget());
  web::ServerOptions options;
  options.log_refused = true;
  options.metrics = &process.metrics.server;
  options.deadlines.head = std::chrono::seconds(settings.request_head_seconds);
  options.deadlines.body_stall = std::chrono::seconds(settings.body_stall_seconds);
  options.deadlines.write_stall = std::chrono::seconds(settings.answer_stall_seconds);
  // The admin listener's descriptors are its own: the API's cap leaves them.
  if (admin) options.descriptor_reserve += admin->server->DescriptorBudget();
  options.budget = &budget;
  auto server = web::Server::Start(*process.loops, kAddress, *routers::Router, options);
  if (!server) console::Fatal(server.error().message);

  WaitForStop();
  (*server)->Stop();
  // Requests still in flight when the grace ends cannot be unwound safely: the process ends at
  // once, and says how many it cut. Connections left only to see their answers arrive are no
  // loss.
  if (!(*server)->WaitUntilDrained(std::chrono::seconds(settings.shutdown_grace_seconds))) {
    if (const size_t cut = (*server)->RequestsInFlight(); cut > 0) {
      console::Fatal("stop: the grace of " + std::to_string(settings.shutdown_grace_seconds) +
                     " s ended with " + std::to_string(cut) +
                     (cut == 1 ? " request" : " requests") + " in flight, cut");
    }
    console::Flush();  // _exit runs no exit handlers
    _exit(0);
  }
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    console::Line("quiz-api 1.0");
    return 0;
  }
  WatchSignals();
  docs::RegisterSwagger();
  const helpers::Settings& settings = helpers::LoadSettings();
  console::SetFormat(settings.log_format);
  Process& process = *new Process;
  Init(settings, process);
  Run(settings, process);
}
