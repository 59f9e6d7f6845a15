#pragma once
// Compact JWS tokens signed with HMAC (HS256 issued; HS384/HS512 accepted).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"

namespace jwt {

// Signs {"alg":"HS256","typ":"JWT"} . {"authorized":true,"exp":<exp>,"sub":"<sub>"}
// under `key` and returns the compact serialisation (base64url, no padding).
std::string Sign(std::string_view key, std::string_view sub, int64_t exp);

}  // namespace jwt
