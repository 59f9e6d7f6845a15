#pragma once
// Compact JWS tokens signed with HMAC (HS256 issued; HS384/HS512 accepted).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.hpp"

namespace jwt {

using Clock = std::chrono::system_clock;

// Signs {"alg":"HS256","typ":"JWT"} . {"authorized":true,"exp":<exp>,"sub":"<sub>"}
// under `key` and returns the compact serialisation (base64url, no padding).
std::string Sign(std::string_view key, std::string_view sub, int64_t exp);

// The header members the verifier reads, each set when it is a JSON string.
struct Header {
  std::optional<std::string> alg;
  std::optional<std::string> typ;
};

// The claims the service reads, each set when the token holds it with that JSON type.
struct Claims {
  std::optional<std::string> sub;
  std::optional<bool> authorized;
  std::optional<double> exp;  // seconds, as the JSON number reads
  std::optional<double> nbf;
  std::vector<std::string> names;  // every claim name, in token order
};

// A parsed token. `valid` is set only when every verification check passed.
struct Token {
  Header header;
  Claims claims;
  bool valid = false;
};

// The outcome of a verification: the error of the first failed check, if any,
// and whatever was parsed up to that point (no token when the text does not
// even split into three segments).
struct Parsed {
  std::optional<Token> token;
  std::optional<core::Error> error;
};

// Verifies `token_text` under `key`: three segments; base64url header and
// claims that are JSON objects; an HMAC "alg" (HS256/384/512; other known
// methods are refused); a matching signature; "exp" and "nbf" against `now`
// without leeway. The checks run in that order and the first failure ends it.
Parsed Parse(std::string_view token_text, std::string_view key,
             Clock::time_point now = Clock::now());

// The same, keeping only the token or only the error.
core::Result<Token> Verify(std::string_view token_text, std::string_view key,
                           Clock::time_point now = Clock::now());

// The token of an Authorization value: split at every space, the second piece
// when there are exactly two pieces; otherwise empty text ("Bearer  x" gives "").
std::string SplitAuthorization(std::string_view authorization);

}  // namespace jwt
