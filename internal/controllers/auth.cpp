#include "internal/controllers/auth.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "internal/controllers/answer.hpp"
#include "platform/json/writer.hpp"
#include "platform/web/bind.hpp"
#include "platform/web/client_address.hpp"
#include "platform/metrics/sources.hpp"

namespace controllers {
namespace {

// {"refresh_token":..,"token":..,"user":{..}}: members in byte order of their names.
std::string SessionJSON(const models::Token& pair, const models::User& user) {
  json::Writer w;
  w.BeginObject();
  w.Key("refresh_token").String(pair.RefreshToken);
  w.Key("token").String(pair.Token);
  w.Key("user");
  WriteJSON(w, user);
  w.EndObject();
  return w.Take();
}

class authController final : public AuthController {
 public:
  authController(std::shared_ptr<services::AuthService> service,
                 std::shared_ptr<services::TokenService> token_service, LoginGuard guard)
      : service_(std::move(service)),
        tokenService_(std::move(token_service)),
        guard_(std::move(guard)) {}

  void Register(web::Context& c) override {
    models::RegisterRequest request;
    const std::array fields = {json::StringField("name", &request.Name),
                               json::StringField("username", &request.Username),
                               json::StringField("password", &request.Password)};
    if (!web::BindJSON(c, "RegisterRequest", fields)) return BadRequest(c, "bad request");
    auto user = service_->Register(request);
    if (IsBusy(user)) return Busy(c);
    Answer(c, std::move(user));
  }

  void Login(web::Context& c) override {
    models::LoginRequest request;
    const std::array fields = {json::StringField("username", &request.Username),
                               json::StringField("password", &request.Password)};
    if (!web::BindJSON(c, "LoginRequest", fields)) return BadRequest(c, "bad request");
    // Past the failure limits the attempt is refused before any hashing.
    const std::string address = web::ClientAddress(c.req, guard_.trusted_proxies);
    if (auto wait = guard_.throttle->Check(address, request.Username)) {
      c.res.Header().Set("Retry-After", std::to_string(wait->count()));
      metrics::Auth().throttled_logins.Add();
      return c.JSON(429, json::ErrorBody("too many login attempts"));
    }
    auto user = service_->Login(request);
    if (IsBusy(user)) return Busy(c);  // nothing was checked: not a failure
    if (user)
      guard_.throttle->Succeeded(address, request.Username);
    else
      guard_.throttle->Failed(address, request.Username);
    Answer(c, std::move(user));
  }

 private:
  static bool IsBusy(const core::Result<models::User>& user) {
    return !user && user.error().message == services::kHashingBusy;
  }

  // The password hashing queue is full: the client should come back shortly.
  static void Busy(web::Context& c) {
    c.res.Header().Set("Retry-After", "1");
    c.JSON(503, json::ErrorBody(services::kHashingBusy));
  }

  // Issues and stores a pair for the account, then answers with both.
  void Answer(web::Context& c, core::Result<models::User> user) {
    if (!user) return BadRequest(c, user.error().message);
    auto pair = tokenService_->Create(user->ID);
    if (!pair) return BadRequest(c, pair.error().message);
    c.JSON(200, SessionJSON(*pair, *user));
  }

  std::shared_ptr<services::AuthService> service_;
  std::shared_ptr<services::TokenService> tokenService_;
  LoginGuard guard_;
};

}  // namespace

std::shared_ptr<AuthController> NewAuthController(
    std::shared_ptr<services::AuthService> service,
    std::shared_ptr<services::TokenService> token_service, LoginGuard guard) {
  return std::make_shared<authController>(std::move(service), std::move(token_service),
                                          std::move(guard));
}

}  // namespace controllers
