#pragma once
// HTTP handlers of registration and login.
#include <memory>
#include <string>
#include <vector>

#include "internal/services/auth.hpp"
#include "internal/services/login_throttle.hpp"
#include "internal/services/token.hpp"
#include "platform/web/context.hpp"

namespace controllers {

class AuthController {
 public:
  virtual ~AuthController() = default;
  virtual void Register(web::Context& c) = 0;
  virtual void Login(web::Context& c) = 0;
};

// What login attempts are counted against: the throttle, and the proxies whose
// X-Forwarded-For names the client.
struct LoginGuard {
  std::shared_ptr<services::LoginThrottle> throttle;
  std::vector<std::string> trusted_proxies;
};

std::shared_ptr<AuthController> NewAuthController(
    std::shared_ptr<services::AuthService> service,
    std::shared_ptr<services::TokenService> token_service, LoginGuard guard);

}  // namespace controllers
