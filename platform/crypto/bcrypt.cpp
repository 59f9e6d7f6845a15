#include "platform/crypto/bcrypt.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <memory>
#include <string>

#include "platform/crypto/random.hpp"
#include "platform/fiber/fiber.hpp"
#include "platform/metrics/sources.hpp"

namespace crypto {
namespace {

constexpr size_t kSaltBytes = 16;

bool Acceptable(std::string_view password) {
  return password.size() <= kBcryptMaxPassword && password.find('\0') == std::string_view::npos;
}

// crypt_rn with a heap work area (struct crypt_data is about 32 KiB, too big for
// small stacks), on the CPU pool: a hash keeps a core busy for tens of
// milliseconds, and the calling request's loop serves other requests meanwhile.
std::string Crypt(const std::string& password, const char* setting) {
  std::string hash;
  metrics::Auth().hashing_queue_depth.Add();
  fiber::RunOnCpuPool([&] {
    metrics::Auth().hashing_queue_depth.Sub();
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_rn(password.c_str(), setting, data.get(), sizeof(crypt_data));
    if (out != nullptr && out[0] != '*') hash = out;
  });
  return hash;
}

}  // namespace

core::Result<std::string> HashPassword(std::string_view password, int cost) {
  if (password.size() > kBcryptMaxPassword)
    return core::Fail("bcrypt: password length exceeds 72 bytes");
  if (!Acceptable(password)) return core::Fail("bcrypt: password contains a NUL byte");
  char salt[kSaltBytes];
  RandomBytes(salt, sizeof salt);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2a$", cost, salt, sizeof salt, setting, sizeof setting) == nullptr) {
    return core::Fail("bcrypt: cannot make a salt");
  }
  std::string hash = Crypt(std::string(password), setting);
  if (hash.empty()) return core::Fail("bcrypt: hashing failed");
  return hash;
}

bool ComparePassword(std::string_view password, std::string_view hash) {
  if (!Acceptable(password) || hash.find('\0') != std::string_view::npos) return false;
  // Only bcrypt hashes are accepted: crypt would also take other, weaker methods.
  if (hash.size() < 7 || hash[0] != '$' || hash[1] != '2') return false;
  std::string stored(hash);
  std::string computed = Crypt(std::string(password), stored.c_str());
  if (computed.size() != stored.size()) return false;
  return CRYPTO_memcmp(computed.data(), stored.data(), stored.size()) == 0;
}

}  // namespace crypto
