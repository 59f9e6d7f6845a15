/*
 * Exchanges a refresh token for a new pair over HTTP. The handler binds the body, refuses an empty
 * token, and leaves the decision on the token itself to the service, whose pair or error becomes
 * the answer.
 */
#include "internal/controllers/token.hpp"

#include <utility>

#include "internal/controllers/answer.hpp"
#include "internal/models/auth.hpp"
#include "platform/web/bind.hpp"

namespace controllers {
namespace {

class tokenController final : public TokenController {
 public:
  explicit tokenController(std::shared_ptr<services::TokenService> service)
      : service_(std::move(service)) {}

  void Refresh(web::Context& c) override {
    models::RefreshTokenRequest request;
    if (auto bound = web::ShouldBindJSON(c, "RefreshTokenRequest", models::Fields(request));
        !bound) {
      return AnswerError(c, bound.error());
    }
    // An empty token gets the same kind of message as a missing required field, and the service is
    // not asked.
    if (request.RefreshToken.empty()) {
      return BadRequest(c, json::RequiredError("RefreshTokenRequest", "RefreshToken"));
    }
    auto pair = service_->Refresh(request.RefreshToken);
    if (!pair) return AnswerError(c, pair.error());
    c.JSON(200, ToJSON(*pair));
  }

 private:
  std::shared_ptr<services::TokenService> service_;
};

}  // namespace

std::shared_ptr<TokenController> NewTokenController(
    std::shared_ptr<services::TokenService> service) {
  return std::make_shared<tokenController>(std::move(service));
}

}  // namespace controllers
