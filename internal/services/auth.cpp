#include "internal/services/auth.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "platform/crypto/bcrypt.hpp"
#include "platform/crypto/uuid.hpp"

namespace services {
namespace {

// A cost-10 hash that no password is known to match. A name without an account
// is compared against it, so that the answer takes as long as for a real name
// and its timing does not tell which names exist.
constexpr std::string_view kNoAccountHash =
    "$2a$10$694AhF6MkQW9i2w5wk3eEe7lUq26cos2s.2xUT/HpY1tKen8rJopy";

class authService final : public AuthService {
 public:
  authService(std::shared_ptr<repositories::UserRepository> user_repository,
              std::shared_ptr<crypto::PasswordHasher> hasher, AuthThrottles throttles)
      : userRepository_(std::move(user_repository)),
        hasher_(std::move(hasher)),
        throttles_(std::move(throttles)) {}

  core::Result<models::User> Register(const models::RegisterRequest& request,
                                      std::string_view client) override {
    auto attempt = throttles_.registrations->Admit(client);
    if (!attempt) {
      throttles_.refused_registrations->Add();
      return core::Fail(core::ErrorKind::kThrottled, std::string(kTooManyRegistrations),
                        attempt.error());
    }
    auto hash = hasher_->Hash(request.Password);
    if (!hash && hash.error().kind == core::ErrorKind::kBusy) return Busy();
    // Only a password that was hashed counts: what costs no hash is not limited.
    if (!hash) return core::Fail("fail to hash password");
    attempt->Counted();
    models::User user;
    user.ID = crypto::NewUUID();
    user.Username = request.Username;
    user.Name = request.Name;
    user.Password = std::move(*hash);
    user.Score = 0;
    // The unique index on the name is the only duplicate check; the database's
    // own reason is not passed on.
    auto created = userRepository_->Create(std::move(user));
    if (!created) return core::Fail("fail to create user");
    return created;
  }

  core::Result<models::User> Login(const models::LoginRequest& request,
                                   std::string_view client) override {
    // Past the failure limits the attempt is refused before any hashing; an
    // address that is refused costs no lookup either.
    if (auto wait = throttles_.logins->CheckAddress(client)) return TooManyLogins(*wait);
    auto user = userRepository_->FindByUsername(request.Username);
    // The pair counts under the account the database found for the name, so
    // every spelling its collation takes for the name counts as one.
    const std::string key = user ? LoginThrottle::AccountKey(user->ID)
                                 : LoginThrottle::UnknownNameKey(request.Username);
    auto attempt = throttles_.logins->Admit(client, key);
    if (!attempt) return TooManyLogins(attempt.error());
    const auto check = hasher_->Check(request.Password, user ? user->Password : kNoAccountHash);
    // Nothing was checked: the attempt does not count.
    if (check == crypto::PasswordCheck::kBusy) return Busy();
    if (!user || check != crypto::PasswordCheck::kMatch) {
      attempt->Failed();
      return core::Fail("invalid user or password");
    }
    attempt->Succeeded();
    return user;
  }

 private:
  std::unexpected<core::Error> TooManyLogins(std::chrono::seconds wait) const {
    throttles_.refused_logins->Add();
    return core::Fail(core::ErrorKind::kThrottled, std::string(kTooManyLogins), wait);
  }

  // The hashing queue was full: the client may come back in a second.
  static std::unexpected<core::Error> Busy() {
    return core::Fail(core::ErrorKind::kBusy, std::string(kHashingBusy), std::chrono::seconds(1));
  }

  std::shared_ptr<repositories::UserRepository> userRepository_;
  std::shared_ptr<crypto::PasswordHasher> hasher_;
  AuthThrottles throttles_;
};

}  // namespace

std::shared_ptr<AuthService> NewAuthService(
    std::shared_ptr<repositories::UserRepository> user_repository,
    std::shared_ptr<crypto::PasswordHasher> hasher, AuthThrottles throttles) {
  return std::make_shared<authService>(std::move(user_repository), std::move(hasher),
                                       std::move(throttles));
}

}  // namespace services
