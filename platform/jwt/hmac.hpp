#pragma once
// HMAC of `data` under `key` with the given digest (raw bytes).
#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace jwt {

std::string Hmac(const EVP_MD* digest, std::string_view key, std::string_view data);

}  // namespace jwt
