#pragma once
#include <string>

namespace models {

struct LoginRequest {
  std::string Username;
  std::string Password;
};

struct RegisterRequest {
  std::string Name;
  std::string Username;
  std::string Password;
};

struct RefreshTokenRequest {
  std::string RefreshToken;  // required
};

}  // namespace models
