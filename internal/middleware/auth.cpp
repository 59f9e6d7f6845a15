/*
 * Takes the token from a request's Authorization header, verifies it under the given key and
 * guards routes with the outcome. UserID and the Auth handler share SubjectOf, which also refuses
 * a verified token that has no subject, while verify hands back the whole token. The handler
 * stores its context values before calling Next, so that later handlers find them.
 */
#include "internal/middleware/auth.hpp"

#include "platform/console/console.hpp"
#include "platform/json/writer.hpp"

namespace middleware {

std::string extract(const web::Request& request) {
  return jwt::SplitAuthorization(request.headers.Get("Authorization"));
}

core::Result<jwt::Token> verify(const web::Request& request, std::string_view signing_key) {
  return jwt::Verify(extract(request), signing_key);
}

namespace {

// The subject of `token` verified under `signing_key`.
core::Result<std::string> SubjectOf(std::string_view token, std::string_view signing_key) {
  auto verified = jwt::Verify(token, signing_key);
  if (!verified) return std::unexpected(std::move(verified.error()));
  std::optional<std::string>& sub = verified->claims.sub;
  if (!sub) return core::Fail("token has no subject");
  return std::move(*sub);
}

}  // namespace

core::Result<std::string> UserID(const web::Request& request, std::string_view signing_key) {
  return SubjectOf(extract(request), signing_key);
}

web::Handler Auth(std::string signing_key) {
  // The handler owns its copy of the key because it outlives this call.
  return [signing_key = std::move(signing_key)](web::Context& c) {
    std::string token = extract(c.req);
    auto sub = SubjectOf(token, signing_key);
    if (!sub) {
      // The reason stays internal: every refusal looks the same to the client.
      c.JSON(401, json::ErrorBody("unauthorized"));
      c.Abort();
      return;
    }
    // Must precede the move of *sub below.
    console::Trace("sub", *sub);
    c.Set("token", std::move(token));
    c.Set("sub", std::move(*sub));
    c.Next();
  };
}

}  // namespace middleware
