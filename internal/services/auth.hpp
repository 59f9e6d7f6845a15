#pragma once
// Registration and login against the stored bcrypt hashes, with the failed-login
// throttle in front of every password check and the registration throttle in
// front of every new hash.
#include <memory>
#include <string_view>

#include "internal/models/auth.hpp"
#include "internal/models/user.hpp"
#include "internal/repositories/user.hpp"
#include "internal/services/login_throttle.hpp"
#include "internal/services/registration_throttle.hpp"
#include "platform/core/error.hpp"
#include "platform/crypto/bcrypt.hpp"
#include "platform/metrics/cells.hpp"

namespace services {

// The failure text of Register and Login when the password hashing queue is
// full (kind busy, retry after 1 s): nothing was checked or stored.
inline constexpr std::string_view kHashingBusy = core::kBusyText;
// The failure text of a login that the throttle refuses (kind throttled, retry
// after the seconds until its window ends); the password is not checked.
inline constexpr std::string_view kTooManyLogins = "too many login attempts";
// The failure text of a registration that the throttle refuses (kind
// throttled, retry after the seconds until its window ends); nothing is hashed.
inline constexpr std::string_view kTooManyRegistrations = "too many registration attempts";

class AuthService {
 public:
  virtual ~AuthService() = default;
  // Creates the account; "fail to hash password", "fail to create user",
  // kTooManyRegistrations or kHashingBusy. `client` is the address the
  // registration counts against.
  virtual core::Result<models::User> Register(const models::RegisterRequest& request,
                                              std::string_view client) = 0;
  // The account whose name and password match; otherwise "invalid user or
  // password", kTooManyLogins, or kHashingBusy. `client` is the address the
  // attempt counts against.
  virtual core::Result<models::User> Login(const models::LoginRequest& request,
                                           std::string_view client) = 0;
};

// The throttles of the service and the counters of what they refuse (none null).
struct AuthThrottles {
  std::shared_ptr<LoginThrottle> logins;
  std::shared_ptr<RegistrationThrottle> registrations;
  metrics::Counter* refused_logins = nullptr;
  metrics::Counter* refused_registrations = nullptr;
};

// `hasher` hashes and checks the passwords.
std::shared_ptr<AuthService> NewAuthService(
    std::shared_ptr<repositories::UserRepository> user_repository,
    std::shared_ptr<crypto::PasswordHasher> hasher, AuthThrottles throttles);

}  // namespace services
