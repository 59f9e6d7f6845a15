/*
 * Turns a login or registration body into a session answer. Both handlers bind the JSON body, pass
 * it with the client address to the auth service and give the result to Answer, which obtains a
 * token pair for the user's ID and writes pair and user as one object. The first step that fails
 * answers the error and ends the handling.
 */
#include "internal/controllers/auth.hpp"

#include <string>
#include <utility>
#include <vector>

#include "internal/controllers/answer.hpp"
#include "internal/models/auth.hpp"
#include "platform/json/writer.hpp"
#include "platform/web/bind.hpp"
#include "platform/web/client_address.hpp"

namespace controllers {
namespace {

// {"refresh_token":..,"token":..,"user":{..}}: members in byte order of their names.
std::string SessionJSON(const models::Token& pair, const models::User& user) {
  // The order of the Key calls is the order of the output, so a new member belongs at its sorted
  // place.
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
                 std::shared_ptr<services::TokenService> token_service,
                 std::vector<std::string> trusted_proxies)
      : service_(std::move(service)),
        tokenService_(std::move(token_service)),
        trustedProxies_(std::move(trusted_proxies)) {}

  void Register(web::Context& c) override {
    models::RegisterRequest request;
    // The binder's own error is dropped; the client gets the same fixed text for any body that
    // does not bind.
    if (!web::BindJSON(c, "RegisterRequest", models::Fields(request)))
      return BadRequest(c, "bad request");
    Answer(c, service_->Register(request, web::TrustedClientAddress(c.req, trustedProxies_)));
  }

  void Login(web::Context& c) override {
    models::LoginRequest request;
    if (!web::BindJSON(c, "LoginRequest", models::Fields(request)))
      return BadRequest(c, "bad request");
    Answer(c, service_->Login(request, web::TrustedClientAddress(c.req, trustedProxies_)));
  }

 private:
  // Issues and stores a pair for the account, then answers with both.
  void Answer(web::Context& c, core::Result<models::User> user) {
    if (!user) return AnswerError(c, user.error());
    // The service has already succeeded here, so a failure to create the pair answers an error
    // although the registration or login itself went through.
    auto pair = tokenService_->Create(user->ID);
    if (!pair) return AnswerError(c, pair.error());
    c.JSON(200, SessionJSON(*pair, *user));
  }

  std::shared_ptr<services::AuthService> service_;
  std::shared_ptr<services::TokenService> tokenService_;
  std::vector<std::string> trustedProxies_;
};

}  // namespace

std::shared_ptr<AuthController> NewAuthController(
    std::shared_ptr<services::AuthService> service,
    std::shared_ptr<services::TokenService> token_service,
    std::vector<std::string> trusted_proxies) {
  return std::make_shared<authController>(std::move(service), std::move(token_service),
                                          std::move(trusted_proxies));
}

}  // namespace controllers
