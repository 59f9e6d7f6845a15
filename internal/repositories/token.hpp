#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "internal/models/token.hpp"
#include "platform/core/error.hpp"
#include "platform/mysql/db.hpp"

namespace repositories {

class TokenRepository {
 public:
  virtual ~TokenRepository() = default;
  virtual core::Result<models::Token> Create(models::Token token) = 0;
  virtual core::Result<void> Delete(const std::string& id) = 0;
  virtual core::Result<models::Token> Find(const std::string& id) = 0;
  virtual core::Result<models::Token> FindByRefreshToken(const std::string& user_id,
                                                         const std::string& refresh_token) = 0;
  // Signs a token for `sub` expiring at `expire_at` (Unix seconds); touches no table.
  virtual core::Result<std::string> Generate(const std::string& sub, int64_t expire_at) = 0;
  virtual core::Result<models::Token> Update(models::Token token) = 0;
};

// `signing_key` signs the tokens that Generate makes.
std::shared_ptr<TokenRepository> NewTokenRepository(std::shared_ptr<mysql::Statements> db,
                                                    std::string signing_key);

}  // namespace repositories
