#include "platform/jwt/hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

namespace jwt {
namespace {

// An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
const unsigned char kEmpty = 0;

const unsigned char* KeyBytes(std::string_view key) {
  return key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
}

struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// The HMAC context of the key and digest this thread used last. OpenSSL 3's
// one-shot HMAC() looks the algorithm up in its providers and derives the
// key's inner and outer pads on every call, several times the cost of hashing
// a token; a context keeps both, and each MAC restarts it under the same key.
struct Keyed {
  std::unique_ptr<EVP_MAC, MacFree> mac{EVP_MAC_fetch(nullptr, "HMAC", nullptr)};
  std::unique_ptr<EVP_MAC_CTX, MacFree> ctx;
  const EVP_MD* digest = nullptr;
  std::string key;

  EVP_MAC_CTX* For(const EVP_MD* d, std::string_view k) {
    if (ctx && digest == d && key == k) {
      if (EVP_MAC_init(ctx.get(), nullptr, 0, nullptr) != 1) return nullptr;
      return ctx.get();
    }
    ctx.reset();
    if (!mac) return nullptr;
    std::unique_ptr<EVP_MAC_CTX, MacFree> fresh(EVP_MAC_CTX_new(mac.get()));
    if (!fresh) return nullptr;
    char* name = const_cast<char*>(EVP_MD_get0_name(d));
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(fresh.get(), KeyBytes(k), k.size(), params) != 1) return nullptr;
    ctx = std::move(fresh);
    digest = d;
    key.assign(k);
    return ctx.get();
  }
};

}  // namespace

std::string Hmac(const EVP_MD* digest, std::string_view key, std::string_view data) {
  thread_local Keyed keyed;
  EVP_MAC_CTX* ctx = keyed.For(digest, key);
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t length = 0;
  if (!ctx ||
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      EVP_MAC_final(ctx, mac, &length, sizeof mac) != 1) {
    keyed.ctx.reset();
    throw std::runtime_error("HMAC computation failed");
  }
  return std::string(reinterpret_cast<const char*>(mac), length);
}

}  // namespace jwt
