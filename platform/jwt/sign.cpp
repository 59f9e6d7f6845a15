#include <openssl/evp.h>

#include <string>

#include "platform/json/writer.hpp"
#include "platform/jwt/base64url.hpp"
#include "platform/jwt/hmac.hpp"
#include "platform/jwt/jwt.hpp"

namespace jwt {

std::string Sign(std::string_view key, std::string_view sub, int64_t exp) {
  static const std::string kHeader = Base64URLEncode(R"({"alg":"HS256","typ":"JWT"})");
  std::string claims = R"({"authorized":true,"exp":)" + std::to_string(exp) + R"(,"sub":)";
  json::AppendQuoted(claims, sub);
  claims += '}';

  std::string out = kHeader;
  out += '.';
  out += Base64URLEncode(claims);
  std::string mac = Hmac(EVP_sha256(), key, out);
  out += '.';
  out += Base64URLEncode(mac);
  return out;
}

}  // namespace jwt
