#pragma once
#include <cstdint>
#include <string>

#include "platform/json/writer.hpp"
#include "platform/time/time.hpp"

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

void WriteJSON(json::Writer& w, const Token& t);

}  // namespace models
