#pragma once
#include <array>
#include <string>

#include "platform/json/bind.hpp"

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

// The JSON members of each request record, bound to its fields, in field order.
std::array<json::Field, 2> Fields(LoginRequest& r);
std::array<json::Field, 3> Fields(RegisterRequest& r);
std::array<json::Field, 1> Fields(RefreshTokenRequest& r);

}  // namespace models
