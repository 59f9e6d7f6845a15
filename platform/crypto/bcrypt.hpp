#pragma once
// Password hashing with bcrypt ("$2a$", cost 10, 16-byte salt from the OS random source).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"

namespace crypto {

inline constexpr int kBcryptCost = 10;
// bcrypt reads at most this many password bytes; longer passwords are refused.
inline constexpr size_t kBcryptMaxPassword = 72;

// The failure text when the hashing queue is full (kind busy, retry after 1 s).
inline constexpr std::string_view kBusy = "bcrypt: too many hashes waiting";

enum class PasswordCheck { kMatch, kMismatch, kBusy };

// Hashes and checks passwords on the CPU pool: a hash keeps a core busy for
// tens of milliseconds, and the calling request's loop serves other requests
// meanwhile. New passwords (Hash) and stored ones (Check) each have a share of
// `queue_limit` hashes that may wait for or run on the pool at once; past its
// share a hash is refused at once instead of queueing, so a flood of one kind
// never refuses the other.
class PasswordHasher {
 public:
  // `queue_limit` 0: four per core.
  explicit PasswordHasher(size_t queue_limit = 0);

  // The modular hash text "$2a$10$...". Fails for a password longer than 72
  // bytes or containing a NUL byte (bcrypt would silently ignore what follows),
  // and with kBusy (kind busy) when the hashing queue is full.
  core::Result<std::string> Hash(std::string_view password, int cost = kBcryptCost) const;

  // kMatch when `password` hashes to `hash` under the cost and salt that `hash`
  // holds. A password that Hash refuses never matches (it still costs one
  // hash), nor does an unreadable hash (which costs none); kBusy when the
  // hashing queue is full (nothing was compared).
  PasswordCheck Check(std::string_view password, std::string_view hash) const;

  // Hashes accepted and not yet started on a hashing thread.
  int64_t Waiting() const { return waiting_.load(std::memory_order_relaxed); }

 private:
  // Hashes of one kind waiting or running.
  struct Share {
    mutable std::atomic<size_t> taken{0};
  };

  // crypt_rn on the CPU pool: empty on failure, nullopt when `share` is full.
  std::optional<std::string> Crypt(const std::string& password, const char* setting,
                                   const Share& share) const;

  const size_t queue_limit_;
  Share hashing_;   // Hash
  Share checking_;  // Check
  mutable std::atomic<int64_t> waiting_{0};
};

}  // namespace crypto
