#pragma once
// Password hashing with bcrypt ("$2a$", cost 10, 16-byte salt from the OS random source).
#include <string>
#include <string_view>

#include "platform/core/error.hpp"

namespace crypto {

inline constexpr int kBcryptCost = 10;
// bcrypt reads at most this many password bytes; longer passwords are refused.
inline constexpr size_t kBcryptMaxPassword = 72;

// The modular hash text "$2a$10$...". Fails for a password longer than 72
// bytes or containing a NUL byte (bcrypt would silently ignore what follows).
core::Result<std::string> HashPassword(std::string_view password, int cost = kBcryptCost);

// True when `password` hashes to `hash` under the cost and salt that `hash`
// holds. A password that HashPassword refuses, or an unreadable hash, never matches.
bool ComparePassword(std::string_view password, std::string_view hash);

}  // namespace crypto
