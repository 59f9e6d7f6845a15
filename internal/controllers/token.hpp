#pragma once
// HTTP handler of the token refresh.
#include <memory>

#include "internal/services/token.hpp"
#include "platform/web/context.hpp"

namespace controllers {

class TokenController {
 public:
  virtual ~TokenController() = default;
  virtual void Refresh(web::Context& c) = 0;
};

std::shared_ptr<TokenController> NewTokenController(
    std::shared_ptr<services::TokenService> service);

}  // namespace controllers
