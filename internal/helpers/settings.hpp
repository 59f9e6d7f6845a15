#pragma once
// Settings: environment variables read once at start and constant afterwards.
#include <string>

namespace helpers {

inline constexpr const char* kDefaultDSN =
    "tavolen@tcp(localhost:3306)/tavolen_quiz?charset=utf8&parseTime=True&loc=Local";

struct Settings {
  std::string database_dsn;       // DATABASE_DSN or the default
  std::string token_signing_key;  // TOKEN_SIGNING_KEY (bytes)
  std::string admin_addr;         // ADMIN_ADDR: address of the admin listener, empty: none
};

// Reads the environment once; later calls return the same values.
const Settings& LoadSettings();

// The signing key of the process (read-only after start).
const std::string& SigningKey();

// True when LAMBDA_TASK_ROOT is set to a non-empty value.
bool InLambda();

}  // namespace helpers
