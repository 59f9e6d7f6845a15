#pragma once
// Registration and login against the stored bcrypt hashes.
#include <memory>

#include "internal/models/auth.hpp"
#include "internal/models/user.hpp"
#include "internal/repositories/user.hpp"
#include "platform/core/error.hpp"

namespace services {

class AuthService {
 public:
  virtual ~AuthService() = default;
  // Creates the account; "fail to hash password" or "fail to create user".
  virtual core::Result<models::User> Register(const models::RegisterRequest& request) = 0;
  // The account whose name and password match; otherwise "invalid user or password".
  virtual core::Result<models::User> Login(const models::LoginRequest& request) = 0;
};

std::shared_ptr<AuthService> NewAuthService(
    std::shared_ptr<repositories::UserRepository> user_repository);

}  // namespace services
