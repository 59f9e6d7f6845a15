#include "internal/helpers/settings.hpp"

#include <cstdlib>

namespace helpers {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

const Settings& LoadSettings() {
  static const Settings settings = [] {
    Settings s;
    s.database_dsn = Env("DATABASE_DSN");
    if (s.database_dsn.empty()) s.database_dsn = kDefaultDSN;
    s.token_signing_key = Env("TOKEN_SIGNING_KEY");
    s.admin_addr = Env("ADMIN_ADDR");
    return s;
  }();
  return settings;
}

const std::string& SigningKey() { return LoadSettings().token_signing_key; }

bool InLambda() { return !Env("LAMBDA_TASK_ROOT").empty(); }

}  // namespace helpers
