// Entry point: read the settings, open the database, assemble the router,
// migrate the schema, then serve over HTTP on :3030 (with the admin listener
// when ADMIN_ADDR is set) or as an AWS Lambda function.
#include <cstring>
#include <string_view>

#include "docs/docs.hpp"
#include "internal/admin/admin.hpp"
#include "internal/database/database.hpp"
#include "internal/helpers/settings.hpp"
#include "internal/routers/router.hpp"
#include "platform/console/console.hpp"
#include "platform/lambda/lambda.hpp"
#include "platform/web/server.hpp"

namespace {

// The admin listener and the request metrics it reports run only in the HTTP mode.
bool AdminEnabled() { return !helpers::LoadSettings().admin_addr.empty() && !helpers::InLambda(); }

constexpr std::string_view kAddress = ":3030";
constexpr size_t kMinimumKeyBytes = 32;

void Init() {
  const helpers::Settings& settings = helpers::LoadSettings();
  if (settings.token_signing_key.empty()) {
    console::Fatal("TOKEN_SIGNING_KEY is not set: the bearer-token signing key is required");
  }
  if (settings.token_signing_key.size() < kMinimumKeyBytes) {
    console::Fatal("TOKEN_SIGNING_KEY is too short: at least 32 bytes are required");
  }
  database::Init(settings.database_dsn);
  routers::Init(database::DB, AdminEnabled());
  database::AutoMigrate();
}

[[noreturn]] void Run() {
  if (helpers::InLambda()) console::Fatal(lambda::Start(kAddress, *routers::Router).message);
  if (AdminEnabled()) {
    auto admin = admin::Start(helpers::LoadSettings().admin_addr, database::DB);
    if (!admin) console::Fatal("admin listener: " + admin.error().message);
  }
  // Password hashing keeps a core busy for tens of milliseconds: those requests
  // run on a pool of their own so that the event-loop threads stay free.
  web::ServerOptions options;
  options.offload_paths = {"/auth/login", "/auth/register"};
  core::Error failure = web::ListenAndServe(kAddress, *routers::Router, options);
  console::Fatal(failure.message);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    console::Line("quiz-api 1.0");
    return 0;
  }
  docs::RegisterSwagger();
  Init();
  Run();
}
