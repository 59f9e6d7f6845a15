#pragma once
// Builds compact tokens from literal header and claims texts, signed directly
// with OpenSSL, so tests can make any valid or broken token they need.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <string_view>

#include "platform/text/base64.hpp"

namespace testtokens {

inline constexpr std::string_view kKey = "unit-test-signing-key-0123456789";

inline std::string Mac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// header.claims.signature with the HMAC of `md` under `key`.
inline std::string Make(std::string_view header, std::string_view claims,
                        const EVP_MD* md = EVP_sha256(), std::string_view key = kKey) {
  std::string signing_input = text::EncodeBase64(header, text::kBase64Url) + "." +
                              text::EncodeBase64(claims, text::kBase64Url);
  return signing_input + "." + text::EncodeBase64(Mac(md, key, signing_input), text::kBase64Url);
}

inline std::string Claims(std::string_view sub, long long exp) {
  return R"({"authorized":true,"exp":)" + std::to_string(exp) + R"(,"sub":")" + std::string(sub) +
         R"("})";
}

inline constexpr std::string_view kHS256 = R"({"alg":"HS256","typ":"JWT"})";

}  // namespace testtokens
