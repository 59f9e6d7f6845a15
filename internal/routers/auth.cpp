/*
 * Wires login and registration: it builds the repositories, throttles, services and controller on
 * one database handle, then installs two POST routes under /auth. The authRouter object is only
 * scaffolding for this. It is destroyed once the routes are installed, and the handlers keep the
 * controller alive through their own shared pointers.
 */
#include "internal/controllers/auth.hpp"

#include <memory>

#include "internal/repositories/token.hpp"
#include "internal/repositories/user.hpp"
#include "internal/routers/router.hpp"
#include "internal/services/auth.hpp"
#include "internal/services/token.hpp"

namespace routers {
namespace {

// Registration and login; neither route is behind the guard.
struct authRouter {
  std::shared_ptr<mysql::DB> db;
  std::shared_ptr<repositories::UserRepository> userRepository;
  std::shared_ptr<repositories::TokenRepository> tokenRepository;
  std::shared_ptr<services::AuthService> authService;
  std::shared_ptr<services::TokenService> tokenService;
  std::shared_ptr<controllers::AuthController> authController;
  // Borrowed from the caller, unlike the shared pointers above; the engine belongs to Init.
  web::Engine* router;

  void SetAuthRouter(std::shared_ptr<mysql::DB> /*db*/, web::Engine& engine) const {
    web::RouterGroup group = engine.Group("/auth");
    // A local copy lets the lambdas capture the shared pointer by value. Capturing `this` would
    // leave them pointing at a temporary that is gone when the first request arrives.
    auto controller = authController;
    group.POST("/login", {[controller](web::Context& c) { controller->Login(c); }});
    group.POST("/register", {[controller](web::Context& c) { controller->Register(c); }});
  }
};

authRouter NewAuthRouter(std::shared_ptr<mysql::DB> db, web::Engine& router,
                         const Dependencies& deps) {
  authRouter r;
  r.db = db;
  // No reading is passed, so this repository uses the default kCounting whatever deps.list_reading
  // says.
  r.userRepository = repositories::NewUserRepository(db);
  r.tokenRepository = repositories::NewTokenRepository(db, deps.signing_key);
  services::AuthThrottles throttles;
  throttles.logins = std::make_shared<services::LoginThrottle>(deps.login_limits);
  throttles.registrations =
      std::make_shared<services::RegistrationThrottle>(deps.registration_limits);
  // These are addresses of counters inside the registry, not copies, so the registry must outlive
  // whatever holds the throttles.
  throttles.refused_logins = &deps.metrics->auth.throttled_logins;
  throttles.refused_registrations = &deps.metrics->auth.throttled_registrations;
  r.authService = services::NewAuthService(r.userRepository, deps.hasher, std::move(throttles));
  // The repository that signs and this service receive the same key, which is also the one the
  // guarded routes verify under.
  r.tokenService = services::NewTokenService(r.tokenRepository, deps.signing_key);
  r.authController =
      controllers::NewAuthController(r.authService, r.tokenService, deps.trusted_proxies);
  r.router = &router;
  return r;
}

}  // namespace

void InitAuthRouter(std::shared_ptr<mysql::DB> db, web::Engine& router, const Dependencies& deps) {
  NewAuthRouter(db, router, deps).SetAuthRouter(db, router);
}

}  // namespace routers
