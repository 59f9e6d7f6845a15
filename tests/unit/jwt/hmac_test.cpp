#include "platform/jwt/hmac.hpp"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <string>
#include <thread>

namespace {

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out.append({digits[c >> 4], digits[c & 15]});
  return out;
}

// The MAC reuses one context per thread while the key and digest stay; every
// change of either, in any order, must still give the standard's values
// (RFC 4231 cases 1 and 2; an empty key against OpenSSL's one-shot HMAC).
TEST(Hmac, KeysAndDigestsInAnyOrderGiveTheStandardValues) {
  struct Case {
    const EVP_MD* digest;
    std::string key, data, hex;
  };
  const std::string key1(20, '\x0b');
  unsigned char empty_mac[EVP_MAX_MD_SIZE];
  unsigned int empty_length = 0;
  static const unsigned char kNothing = 0;
  HMAC(EVP_sha256(), &kNothing, 0, reinterpret_cast<const unsigned char*>("payload"), 7, empty_mac,
       &empty_length);
  const Case cases[] = {
      {EVP_sha256(), key1, "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {EVP_sha256(), "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {EVP_sha512(), "Jefe", "what do ya want for nothing?",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0"
       "e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {EVP_sha256(), "", "payload",
       Hex(std::string(reinterpret_cast<const char*>(empty_mac), empty_length))},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.hex);
      EXPECT_EQ(Hex(jwt::Hmac(c.digest, c.key, c.data)), c.hex);
      EXPECT_EQ(Hex(jwt::Hmac(c.digest, c.key, c.data)), c.hex);  // the same key again
    }
  }
  std::string other_thread;
  std::thread([&] { other_thread = Hex(jwt::Hmac(EVP_sha256(), key1, "Hi There")); }).join();
  EXPECT_EQ(other_thread, cases[0].hex);
}

}  // namespace
