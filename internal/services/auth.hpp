#pragma once
// Registration and login against the stored bcrypt hashes.
#include <memory>
#include <string_view>

#include "internal/models/auth.hpp"
#include "internal/models/user.hpp"
#include "internal/repositories/user.hpp"
#include "platform/core/error.hpp"

namespace services {

// The failure of Register and Login when the password hashing queue is full:
// nothing was checked or stored, and the client should try again shortly.
inline constexpr std::string_view kHashingBusy = "server busy, try again later";

class AuthService {
 public:
  virtual ~AuthService() = default;
  // Creates the account; "fail to hash password", "fail to create user" or kHashingBusy.
  virtual core::Result<models::User> Register(const models::RegisterRequest& request) = 0;
  // The account whose name and password match; otherwise "invalid user or
  // password", or kHashingBusy.
  virtual core::Result<models::User> Login(const models::LoginRequest& request) = 0;
};

std::shared_ptr<AuthService> NewAuthService(
    std::shared_ptr<repositories::UserRepository> user_repository);

}  // namespace services
