/*
 * Reads the process environment into one Settings value, built on the first call of LoadSettings
 * and shared by reference afterwards. The Read helpers leave the default in place when a variable
 * is unset or empty, and on bad text they fill the shared `invalid` string only while it is still
 * empty. Reading thus goes on past an error, and the message kept belongs to the first bad
 * variable in call order.
 */
#include "internal/helpers/settings.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/web/client_address.hpp"

namespace helpers {
namespace {

std::string Env(const char* name) {
  // getenv gives null for an unset variable, which std::string must not be built from; unset and
  // empty look the same to callers.
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A positive whole number; an unset or empty variable keeps `value`.
void ReadCount(const char* name, unsigned& value, std::string& invalid) {
  const std::string text = Env(name);
  if (text.empty()) return;
  unsigned parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The end check refuses trailing text: "10s" parses as 10 but stops at the "s". A sign, a
  // leading space or a number too large for unsigned fails too, and `value` keeps its default. As
  // 0 is refused, a setting whose default is 0 gets it only by staying unset.
  if (ec != std::errc() || end != text.data() + text.size() || parsed == 0) {
    if (invalid.empty()) invalid = std::string(name) + " is not a positive whole number: " + text;
    return;
  }
  value = parsed;
}

// Addresses separated by commas or spaces.
void ReadAddresses(const char* name, std::vector<std::string>& out, std::string& invalid) {
  const std::string all = Env(name);
  std::string_view text = all;
  while (!text.empty()) {
    // For "a, b" the first cut yields "a", the space then yields an empty item that is skipped,
    // and "b" takes the rest. The views point into `all`, which must outlive the loop.
    const size_t cut = text.find_first_of(", \t");
    const std::string_view item = text.substr(0, cut);
    text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
    if (item.empty()) continue;
    if (auto address = web::CanonicalAddress(item)) {
      out.push_back(std::move(*address));
    } else if (invalid.empty()) {
      invalid =
          std::string(name) + " holds something that is not an IP address: " + std::string(item);
    }
  }
}

// A switch: 1 on; 0, unset or empty off.
void ReadSwitch(const char* name, bool& value, std::string& invalid) {
  const std::string text = Env(name);
  // Leaves `value` untouched, so "0" means off only because the caller passes in false.
  if (text.empty() || text == "0") return;
  if (text == "1") {
    value = true;
    return;
  }
  if (invalid.empty()) invalid = std::string(name) + " is neither 0 nor 1: " + text;
}

// The form of the console lines: text when unset or empty.
void ReadLogFormat(const char* name, console::Format& value, std::string& invalid) {
  const std::string text = Env(name);
  if (text.empty() || text == "text") return;
  if (text == "json") {
    value = console::Format::kJson;
    return;
  }
  if (invalid.empty()) invalid = std::string(name) + " is neither text nor json: " + text;
}

}  // namespace

const Settings& LoadSettings() {
  // A function-local static is initialised once even when threads call at the same time.
  static const Settings settings = [] {
    Settings s;
    s.database_dsn = Env("DATABASE_DSN");
    if (s.database_dsn.empty()) s.database_dsn = kDefaultDSN;
    s.database_tls_ca = Env("DATABASE_TLS_CA");
    s.token_signing_key = Env("TOKEN_SIGNING_KEY");
    ReadAddresses("TRUSTED_PROXIES", s.trusted_proxies, s.invalid);
    ReadCount("LOGIN_FAILURES_PER_NAME", s.login_failures_per_name, s.invalid);
    ReadCount("LOGIN_FAILURES_PER_ADDRESS", s.login_failures_per_address, s.invalid);
    ReadCount("LOGIN_FAILURE_WINDOW", s.login_failure_window_seconds, s.invalid);
    ReadCount("REGISTRATIONS_PER_ADDRESS", s.registrations_per_address, s.invalid);
    ReadCount("REGISTRATION_WINDOW", s.registration_window_seconds, s.invalid);
    ReadCount("PASSWORD_HASH_QUEUE", s.password_hash_queue, s.invalid);
    ReadCount("CLIENT_MEMORY_MIB", s.client_memory_mib, s.invalid);
    ReadCount("SHUTDOWN_GRACE_SECONDS", s.shutdown_grace_seconds, s.invalid);
    ReadCount("REQUEST_HEAD_SECONDS", s.request_head_seconds, s.invalid);
    ReadCount("BODY_STALL_SECONDS", s.body_stall_seconds, s.invalid);
    ReadCount("ANSWER_STALL_SECONDS", s.answer_stall_seconds, s.invalid);
    s.admin_addr = Env("ADMIN_ADDR");
    ReadSwitch("LIST_SCALE", s.list_scale, s.invalid);
    ReadLogFormat("LOG_FORMAT", s.log_format, s.invalid);
    return s;
  }();
  return settings;
}

bool InLambda() { return !Env("LAMBDA_TASK_ROOT").empty(); }

}  // namespace helpers
