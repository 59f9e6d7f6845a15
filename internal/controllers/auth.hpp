#pragma once
// HTTP handlers of registration and login.
#include <memory>
#include <string>
#include <vector>

#include "internal/services/auth.hpp"
#include "internal/services/token.hpp"
#include "platform/web/context.hpp"

namespace controllers {

class AuthController {
 public:
  virtual ~AuthController() = default;
  virtual void Register(web::Context& c) = 0;
  virtual void Login(web::Context& c) = 0;
};

// `trusted_proxies`: the proxies whose X-Forwarded-For names the client that a
// login attempt counts against.
std::shared_ptr<AuthController> NewAuthController(
    std::shared_ptr<services::AuthService> service,
    std::shared_ptr<services::TokenService> token_service,
    std::vector<std::string> trusted_proxies);

}  // namespace controllers
