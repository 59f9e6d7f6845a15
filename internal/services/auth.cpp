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
  explicit authService(std::shared_ptr<repositories::UserRepository> user_repository)
      : userRepository_(std::move(user_repository)) {}

  core::Result<models::User> Register(const models::RegisterRequest& request) override {
    auto hash = crypto::HashPassword(request.Password);
    if (!hash && hash.error().message == crypto::kBusy)
      return core::Fail(std::string(kHashingBusy));
    if (!hash) return core::Fail("fail to hash password");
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

  core::Result<models::User> Login(const models::LoginRequest& request) override {
    auto user = userRepository_->FindByUsername(request.Username);
    const auto check =
        crypto::CheckPassword(request.Password, user ? user->Password : kNoAccountHash);
    if (check == crypto::PasswordCheck::kBusy) return core::Fail(std::string(kHashingBusy));
    if (!user || check != crypto::PasswordCheck::kMatch)
      return core::Fail("invalid user or password");
    return user;
  }

 private:
  std::shared_ptr<repositories::UserRepository> userRepository_;
};

}  // namespace

std::shared_ptr<AuthService> NewAuthService(
    std::shared_ptr<repositories::UserRepository> user_repository) {
  return std::make_shared<authService>(std::move(user_repository));
}

}  // namespace services
