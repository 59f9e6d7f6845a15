/*
 * Pairs the JSON names of the login, registration and refresh requests with pointers into the
 * record, which must therefore outlive the returned fields and stay in place.
 */
#include "internal/models/auth.hpp"

namespace models {

std::array<json::Field, 2> Fields(LoginRequest& r) {
  return {json::StringField("username", &r.Username), json::StringField("password", &r.Password)};
}

std::array<json::Field, 3> Fields(RegisterRequest& r) {
  return {json::StringField("name", &r.Name), json::StringField("username", &r.Username),
          json::StringField("password", &r.Password)};
}

std::array<json::Field, 1> Fields(RefreshTokenRequest& r) {
  return {json::StringField("refresh_token", &r.RefreshToken)};
}

}  // namespace models
