#pragma once
// Settings: environment variables read once at start and constant afterwards.
#include <string>
#include <vector>

#include "platform/console/console.hpp"

namespace helpers {

inline constexpr const char* kDefaultDSN =
    "tavolen@tcp(localhost:3306)/tavolen_quiz?charset=utf8&parseTime=True&loc=Local";

struct Settings {
  std::string database_dsn;     // DATABASE_DSN or the default
  std::string database_tls_ca;  // DATABASE_TLS_CA: CA bundle verifying the database under tls=true
  std::string token_signing_key;  // TOKEN_SIGNING_KEY (bytes)
  std::string admin_addr;         // ADMIN_ADDR: address of the admin listener, empty: none
  // TRUSTED_PROXIES: canonical addresses whose X-Forwarded-For names the client.
  std::vector<std::string> trusted_proxies;
  unsigned login_failures_per_name = 10;        // LOGIN_FAILURES_PER_NAME
  unsigned login_failures_per_address = 100;    // LOGIN_FAILURES_PER_ADDRESS
  unsigned login_failure_window_seconds = 600;  // LOGIN_FAILURE_WINDOW
  unsigned registrations_per_address = 100;     // REGISTRATIONS_PER_ADDRESS
  unsigned registration_window_seconds = 600;   // REGISTRATION_WINDOW
  unsigned password_hash_queue = 0;             // PASSWORD_HASH_QUEUE; 0: four per core
  // CLIENT_MEMORY_MIB: bytes held for clients at once, in MiB; 0: a quarter of
  // the memory limit, at most 512 MiB.
  unsigned client_memory_mib = 0;
  unsigned shutdown_grace_seconds =
      20;  // SHUTDOWN_GRACE_SECONDS: how long a stop waits for requests in flight
  unsigned request_head_seconds = 60;  // REQUEST_HEAD_SECONDS: a head's first byte to its end
  unsigned body_stall_seconds = 60;    // BODY_STALL_SECONDS: between two reads of a body
  unsigned answer_stall_seconds = 60;  // ANSWER_STALL_SECONDS: between two writes of an answer
  // LIST_SCALE=1: list totals from trigger-kept row counts and deep pages by a deferred join.
  bool list_scale = false;
  // LOG_FORMAT: "text" (the default) or "json", one JSON object per line of standard output.
  console::Format log_format = console::Format::kText;
  // Why a setting could not be read (the first such), empty when all could.
  std::string invalid;
};

// Reads the environment once; later calls return the same values. Only the
// entry point reads them: every other layer is handed what it needs.
const Settings& LoadSettings();

// True when LAMBDA_TASK_ROOT is set to a non-empty value.
bool InLambda();

}  // namespace helpers
