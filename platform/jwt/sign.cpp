/*
 * Builds a signed HS256 token by encoding a fixed header and the claims, then appending their MAC.
 */
#include <openssl/evp.h>

#include <string>

#include "platform/json/writer.hpp"
#include "platform/jwt/hmac.hpp"
#include "platform/jwt/jwt.hpp"
#include "platform/text/base64.hpp"

namespace jwt {

std::string Sign(std::string_view key, std::string_view sub, int64_t exp) {
  static const std::string kHeader =
      text::EncodeBase64(R"({"alg":"HS256","typ":"JWT"})", text::kBase64Url);
  std::string claims = R"({"authorized":true,"exp":)" + std::to_string(exp) + R"(,"sub":)";
  // Quoting escapes `sub`, so its text cannot end the string and add claims.
  json::AppendQuoted(claims, sub);
  claims += '}';

  std::string out = kHeader;
  out += '.';
  out += text::EncodeBase64(claims, text::kBase64Url);
  // Taken before the second dot is added: the MAC covers header.claims only.
  std::string mac = Hmac(EVP_sha256(), key, out);
  out += '.';
  out += text::EncodeBase64(mac, text::kBase64Url);
  return out;
}

}  // namespace jwt
