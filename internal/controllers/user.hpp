#pragma once
// HTTP handlers of the user directory: the paged account search and the
// caller's own account.
#include <memory>

#include "internal/services/user.hpp"
#include "platform/web/context.hpp"

namespace controllers {

class UserController {
 public:
  virtual ~UserController() = default;
  virtual void List(web::Context& c) = 0;
  virtual void Find(web::Context& c) = 0;
};

std::shared_ptr<UserController> NewUserController(std::shared_ptr<services::UserService> service);

}  // namespace controllers
