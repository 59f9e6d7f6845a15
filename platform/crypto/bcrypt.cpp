/*
 * Hashes and checks bcrypt passwords through the C library's crypt functions, run on the CPU pool.
 * Hash and Check both go through Crypt, which first claims a place in the caller's share and
 * returns nullopt when it is full, an empty string when crypt fails, and the hash otherwise.
 */
#include "platform/crypto/bcrypt.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/crypto/random.hpp"
#include "platform/fiber/fiber.hpp"

namespace crypto {
namespace {

constexpr size_t kSaltBytes = 16;

bool Acceptable(std::string_view password) {
  return password.size() <= kBcryptMaxPassword && password.find('\0') == std::string_view::npos;
}

size_t QueueLimitOr(size_t limit) {
  // hardware_concurrency may return 0 when the count is unknown, so max keeps the limit at 4 or
  // more; 8 cores give 32.
  return limit ? limit : 4 * std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

PasswordHasher::PasswordHasher(size_t queue_limit) : queue_limit_(QueueLimitOr(queue_limit)) {}

// crypt_rn with a heap work area (struct crypt_data is about 32 KiB, too big for
// small stacks).
std::optional<std::string> PasswordHasher::Crypt(const std::string& password, const char* setting,
                                                 const Share& share) const {
  // fetch_add returns the count before this call: with a limit of 8, the eighth caller sees 7 and
  // proceeds, the ninth sees 8 and gives its place back.
  if (share.taken.fetch_add(1, std::memory_order_relaxed) >= queue_limit_) {
    share.taken.fetch_sub(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  std::string hash;
  waiting_.fetch_add(1, std::memory_order_relaxed);
  // Capturing locals by reference works because RunOnCpuPool returns only after the job has run.
  fiber::RunOnCpuPool([&] {
    waiting_.fetch_sub(1, std::memory_order_relaxed);
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_rn(password.c_str(), setting, data.get(), sizeof(crypt_data));
    // crypt_rn signals failure with null or a string starting with '*'; `hash` then stays empty.
    if (out != nullptr && out[0] != '*') hash = out;
  });
  share.taken.fetch_sub(1, std::memory_order_relaxed);
  return hash;
}

core::Result<std::string> PasswordHasher::Hash(std::string_view password, int cost) const {
  if (password.size() > kBcryptMaxPassword)
    return core::Fail("bcrypt: password length exceeds 72 bytes");
  if (!Acceptable(password)) return core::Fail("bcrypt: password contains a NUL byte");
  char salt[kSaltBytes];
  // Throws if the random source fails, so that failure does not come back as a Result.
  RandomBytes(salt, sizeof salt);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2a$", cost, salt, sizeof salt, setting, sizeof setting) == nullptr) {
    return core::Fail("bcrypt: cannot make a salt");
  }
  std::optional<std::string> hash = Crypt(std::string(password), setting, hashing_);
  if (!hash) return core::Fail(core::ErrorKind::kBusy, std::string(kBusy), std::chrono::seconds(1));
  if (hash->empty()) return core::Fail("bcrypt: hashing failed");
  return std::move(*hash);
}

PasswordCheck PasswordHasher::Check(std::string_view password, std::string_view hash) const {
  // Only bcrypt hashes are accepted: crypt would also take other, weaker methods.
  if (hash.size() < 7 || hash[0] != '$' || hash[1] != '2' ||
      hash.find('\0') != std::string_view::npos)
    return PasswordCheck::kMismatch;
  // A password that Hash refuses never matches, but costs a hash all the same,
  // so that every check takes one hash's time and work whatever it is sent.
  const bool acceptable = Acceptable(password);
  // The stored hash doubles as the setting, from which crypt reads the cost and salt; the copy
  // supplies the terminating NUL that a string_view lacks.
  std::string stored(hash);
  std::optional<std::string> computed =
      Crypt(acceptable ? std::string(password) : std::string(), stored.c_str(), checking_);
  if (!computed) return PasswordCheck::kBusy;
  // A failed crypt ends here too, as its empty result is shorter than the 7 or more bytes stored.
  if (!acceptable || computed->size() != stored.size()) return PasswordCheck::kMismatch;
  // CRYPTO_memcmp takes the same time wherever the bytes differ, and needs the equal lengths
  // established above.
  return CRYPTO_memcmp(computed->data(), stored.data(), stored.size()) == 0
             ? PasswordCheck::kMatch
             : PasswordCheck::kMismatch;
}

}  // namespace crypto
