#pragma once
#include <cstdint>
#include <string>

#include "internal/models/fields.hpp"

namespace models {

// One issued pair of bearer tokens; table `token`.
// JSON: token, refreshToken, expires, refreshExpires.
struct Token {
  std::string ID;
  std::string UserID;
  std::string Token;
  std::string RefreshToken;
  int64_t Expires = 0;
  int64_t RefreshExpires = 0;
  timeutil::Time UpdatedAt;  // filled by the database; never read back
  timeutil::Time CreatedAt;  // written on insert only; never read back
};

inline constexpr Table<Token, NoRequest, 8> kTokenTable{
    "token",
    {{
        {"id", "id", &Token::ID, SqlType::Varchar, 191, kPrimary | kNotInJson},
        {"user_id", "user_id", &Token::UserID, SqlType::Varchar, 191, kIndexed | kNotInJson},
        {"token", "token", &Token::Token, SqlType::Varchar, 255, kIndexed},
        {"refreshToken", "refresh_token", &Token::RefreshToken, SqlType::Varchar, 255},
        {"expires", "expires", &Token::Expires, SqlType::BigInt},
        {"refreshExpires", "refresh_expires", &Token::RefreshExpires, SqlType::BigInt},
        {"updated_at", "updated_at", &Token::UpdatedAt, SqlType::DatabaseStamp, 0,
         kIndexed | kNotInJson | kDatabaseOwned},
        {"created_at", "created_at", &Token::CreatedAt, SqlType::DatabaseStamp, 0,
         kIndexed | kNotInJson | kDatabaseOwned},
    }},
};

void WriteJSON(json::Writer& w, const Token& t);

}  // namespace models
