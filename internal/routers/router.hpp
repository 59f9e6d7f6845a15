#pragma once
// Assembly of the one HTTP engine of the process.
#include <memory>
#include <string>
#include <vector>

#include "internal/repositories/lists.hpp"
#include "internal/services/login_throttle.hpp"
#include "internal/services/registration_throttle.hpp"
#include "platform/crypto/bcrypt.hpp"
#include "platform/metrics/registry.hpp"
#include "platform/mysql/db.hpp"
#include "platform/web/engine.hpp"
#include "platform/web/middleware.hpp"

namespace routers {

// The engine; built once by Init and only read afterwards.
extern std::unique_ptr<web::Engine> Router;

// What the fragments need besides the database handle, built once from the
// settings by the caller of Init.
struct Dependencies {
  std::string signing_key;  // signs and verifies the bearer tokens
  // The proxies whose X-Forwarded-For names the client a login or registration counts against.
  std::vector<std::string> trusted_proxies;
  services::LoginLimits login_limits;
  services::RegistrationLimits registration_limits;
  std::shared_ptr<crypto::PasswordHasher> hasher;
  metrics::Registry* metrics = nullptr;  // what the services report into (never null)
  bool request_metrics = false;          // record requests too (the admin listener reports them)
  repositories::ListReading list_reading = repositories::ListReading::kCounting;  // LIST_SCALE
};

// Builds Router: request metrics (when asked for), access log, recovery,
// cross-origin policy, then the fragments auth, token, user, program, quiz,
// swagger on the database handle.
void Init(std::shared_ptr<mysql::DB> db, const Dependencies& deps);

// The cross-origin policy of the global middleware.
web::CorsConfig CorsPolicy();

// Route fragments (each in its own file): create the objects of the resource
// with the constructor and install its routes with the installer.
void InitAuthRouter(std::shared_ptr<mysql::DB> db, web::Engine& router, const Dependencies& deps);
void InitTokenRouter(std::shared_ptr<mysql::DB> db, web::Engine& router, const Dependencies& deps);
void InitUserRouter(std::shared_ptr<mysql::DB> db, web::Engine& router, const Dependencies& deps);
void InitProgramRouter(std::shared_ptr<mysql::DB> db, web::Engine& router,
                       const Dependencies& deps);
void InitQuizRouter(std::shared_ptr<mysql::DB> db, web::Engine& router, const Dependencies& deps);
void InitSwaggerRouter(web::Engine& router);

}  // namespace routers
