#include "internal/middleware/auth.hpp"

#include "internal/helpers/settings.hpp"
#include "platform/json/writer.hpp"
#include "platform/web/trace.hpp"

namespace middleware {

std::string extract(const web::Request& request) {
  return jwt::SplitAuthorization(request.headers.Get("Authorization"));
}

core::Result<jwt::Token> verify(const web::Request& request) {
  return jwt::Verify(extract(request), helpers::SigningKey());
}

core::Result<std::string> UserID(const web::Request& request) {
  auto token = verify(request);
  if (!token) return std::unexpected(std::move(token.error()));
  std::optional<std::string> sub = token->claims.sub;
  if (!sub) return core::Fail("token has no subject");
  return std::move(*sub);
}

web::Handler Auth() {
  return [](web::Context& c) {
    auto sub = UserID(c.req);
    if (!sub) {
      // The reason stays internal: every refusal looks the same to the client.
      c.JSON(401, json::ErrorBody("unauthorized"));
      c.Abort();
      return;
    }
    web::Trace("sub", *sub);
    c.Set("token", extract(c.req));
    c.Set("sub", std::move(*sub));
    c.Next();
  };
}

}  // namespace middleware
