#pragma once
// Issues, stores, verifies and refreshes bearer-token pairs.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/models/token.hpp"
#include "internal/repositories/token.hpp"
#include "platform/core/error.hpp"
#include "platform/jwt/jwt.hpp"

namespace services {

// Access tokens live 30 days, refresh tokens 90 days.
inline constexpr int64_t kAccessLifetimeSeconds = 30LL * 24 * 3600;
inline constexpr int64_t kRefreshLifetimeSeconds = 90LL * 24 * 3600;

class TokenService {
 public:
  virtual ~TokenService() = default;
  // Issues a new pair for `sub` and stores it as a new row.
  virtual core::Result<models::Token> Create(const std::string& sub) = 0;
  virtual core::Result<void> Delete(const std::string& id) = 0;
  // The second piece of an Authorization value split at every space, when
  // there are exactly two pieces; otherwise empty text.
  virtual std::string ExtractTokenString(std::string_view authorization) = 0;
  virtual core::Result<models::Token> Find(const std::string& id) = 0;
  virtual core::Result<std::string> Generate(const std::string& user_id, int64_t expire_at) = 0;
  // Verifies under the signing key; on failure the error comes with whatever was parsed.
  virtual jwt::Parsed GetJwtToken(std::string_view token_string) = 0;
  // Exchanges a refresh token for a new pair written over the same row.
  virtual core::Result<models::Token> Refresh(const std::string& refresh_token) = 0;
  virtual core::Result<models::Token> Update(models::Token token) = 0;
  // The validity flag of a parsed token; "no token" without one.
  virtual core::Result<bool> ValidToken(const std::optional<jwt::Token>& token) = 0;
  virtual jwt::Parsed Verify(std::string_view token_string) = 0;
  // Verifies under the signing key: the token, or only the error.
  virtual core::Result<jwt::Token> VerifyTokenString(std::string_view token_string) = 0;
};

// `signing_key` verifies the tokens; it is the key the repository signs with.
std::shared_ptr<TokenService> NewTokenService(
    std::shared_ptr<repositories::TokenRepository> repository, std::string signing_key);

}  // namespace services
