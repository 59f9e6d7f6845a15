#include "internal/controllers/auth.hpp"

#include <chrono>
#include <memory>

#include "internal/helpers/settings.hpp"
#include "internal/repositories/token.hpp"
#include "internal/repositories/user.hpp"
#include "internal/routers/router.hpp"
#include "internal/services/auth.hpp"
#include "internal/services/token.hpp"
#include "platform/crypto/bcrypt.hpp"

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
  web::Engine* router;

  void SetAuthRouter(std::shared_ptr<mysql::DB> /*db*/, web::Engine& engine) const {
    web::RouterGroup group = engine.Group("/auth");
    auto controller = authController;
    group.POST("/login", {[controller](web::Context& c) { controller->Login(c); }});
    group.POST("/register", {[controller](web::Context& c) { controller->Register(c); }});
  }
};

authRouter NewAuthRouter(std::shared_ptr<mysql::DB> db, web::Engine& router) {
  authRouter r;
  r.db = db;
  r.userRepository = repositories::NewUserRepository(db);
  r.tokenRepository = repositories::NewTokenRepository(db);
  const helpers::Settings& settings = helpers::LoadSettings();
  crypto::SetHashQueueLimit(settings.password_hash_queue);
  services::LoginLimits limits;
  limits.per_name = settings.login_failures_per_name;
  limits.per_address = settings.login_failures_per_address;
  limits.window = std::chrono::seconds(settings.login_failure_window_seconds);
  r.authService =
      services::NewAuthService(r.userRepository, std::make_shared<services::LoginThrottle>(limits));
  r.tokenService = services::NewTokenService(r.tokenRepository);
  r.authController =
      controllers::NewAuthController(r.authService, r.tokenService, settings.trusted_proxies);
  r.router = &router;
  return r;
}

}  // namespace

void InitAuthRouter(std::shared_ptr<mysql::DB> db, web::Engine& router) {
  NewAuthRouter(db, router).SetAuthRouter(db, router);
}

}  // namespace routers
