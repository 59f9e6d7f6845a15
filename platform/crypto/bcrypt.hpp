#pragma once
// Password hashing with bcrypt ("$2a$", cost 10, 16-byte salt from the OS random source).
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"

namespace crypto {

inline constexpr int kBcryptCost = 10;
// bcrypt reads at most this many password bytes; longer passwords are refused.
inline constexpr size_t kBcryptMaxPassword = 72;

// How many hashes may wait for or run on the CPU pool at once; past it a hash
// is refused at once (an error of kind busy) instead of queueing. 0 (the start value): four per core.
void SetHashQueueLimit(size_t limit);

// The failure text when the hashing queue is full (kind busy, retry after 1 s).
inline constexpr std::string_view kBusy = "bcrypt: too many hashes waiting";

// The modular hash text "$2a$10$...". Fails for a password longer than 72
// bytes or containing a NUL byte (bcrypt would silently ignore what follows),
// and with kBusy (kind busy) when the hashing queue is full.
core::Result<std::string> HashPassword(std::string_view password, int cost = kBcryptCost);

enum class PasswordCheck { kMatch, kMismatch, kBusy };

// kMatch when `password` hashes to `hash` under the cost and salt that `hash`
// holds. A password that HashPassword refuses, or an unreadable hash, never
// matches; kBusy when the hashing queue is full (nothing was compared).
PasswordCheck CheckPassword(std::string_view password, std::string_view hash);

}  // namespace crypto
