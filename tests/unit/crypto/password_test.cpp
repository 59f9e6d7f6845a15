/*
 * Checks password hashing and the UUID generator against the real implementations. Hashes are made
 * and compared back, then compared with ones made elsewhere and with damaged ones. Check reports
 * an unusable password or hash as a plain mismatch, while Hash refuses such a password with an
 * error.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/crypto/bcrypt.hpp"
#include "platform/crypto/uuid.hpp"

namespace {

const crypto::PasswordHasher kHasher;

TEST(Bcrypt, HashesUpTo72BytesAndComparesBack) {
  // The limit counts bytes, not characters; the last password holds multi-byte UTF-8.
  const std::string passwords[] = {"", "secret", std::string(72, 'p'),
                                   "\xed\x95\x9c\xea\xb8\x80 password"};
  for (const auto& password : passwords) {
    auto hash = kHasher.Hash(password);
    ASSERT_TRUE(hash) << password.size();
    EXPECT_TRUE(hash->starts_with("$2a$10$")) << *hash;
    EXPECT_EQ(hash->size(), 60u);
    EXPECT_EQ(kHasher.Check(password, *hash), crypto::PasswordCheck::kMatch);
    // For the 72-byte password this makes 73 bytes. Bcrypt reads only the first 72, so the
    // mismatch depends on the length being checked.
    EXPECT_EQ(kHasher.Check(password + "x", *hash), crypto::PasswordCheck::kMismatch);
  }
}

TEST(Bcrypt, EachHashHasItsOwnSalt) {
  auto a = kHasher.Hash("same"), b = kHasher.Hash("same");
  ASSERT_TRUE(a && b);
  // A hash can therefore not be looked up or compared as text; it has to go through Check.
  EXPECT_NE(*a, *b);
}

TEST(Bcrypt, RefusesPasswordsItCannotHashFaithfully) {
  // The explicit length 5 keeps the NUL and the "cd" after it, which a plain literal would lose.
  const std::string refused[] = {std::string(73, 'p'), std::string("ab\0cd", 5)};
  for (const auto& password : refused)
    EXPECT_FALSE(kHasher.Hash(password)) << password.size();

  // A 73-byte password never matches, not even the hash of its first 72 bytes.
  auto hash72 = kHasher.Hash(std::string(72, 'p'));
  ASSERT_TRUE(hash72);
  EXPECT_EQ(kHasher.Check(std::string(73, 'p'), *hash72), crypto::PasswordCheck::kMismatch);
  // Nor does a password with a NUL byte match the hash of the part before it.
  auto hash_ab = kHasher.Hash("ab");
  ASSERT_TRUE(hash_ab);
  EXPECT_EQ(kHasher.Check(std::string("ab\0cd", 5), *hash_ab),
            crypto::PasswordCheck::kMismatch);
}

TEST(Bcrypt, ComparesWithHashesMadeElsewhere) {
  // Published cost-10 "$2a$" vectors.
  struct Case {
    std::string password, hash;
  };
  const Case cases[] = {
      {"", "$2a$10$k1wbIrmNyFAPwPVPSVa/zecw2BCEnBwVS2GbrmgzxFUOqW9dk4TCW"},
      {"abc", "$2a$10$WvvTPHKwdBJ3uk0Z37EMR.hLA2W6N9AEBhEgrAOljy2Ae5MtaSIUi"},
      {"~!@#$%^&*()      ~!@#$%^&*()PNBFRD",
       "$2a$10$LgfYWkbzEvQ4JakH7rOvHe0y8pHKF9OaFgwUZ2q7W2FFZmZzJYlfS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kHasher.Check(c.password, c.hash), crypto::PasswordCheck::kMatch) << c.hash;
    EXPECT_EQ(kHasher.Check(c.password + "!", c.hash), crypto::PasswordCheck::kMismatch)
        << c.hash;
  }
}

TEST(Bcrypt, UnreadableStoredHashNeverMatches) {
  // The last entry is the empty password's hash from the table above without its final character,
  // 59 characters instead of 60.
  const std::string hashes[] = {"", "plain-text", "$2a$10$short",
                                "$1$abcdefgh$0123456789abcdefghijkl",
                                "$2a$10$k1wbIrmNyFAPwPVPSVa/zecw2BCEnBwVS2GbrmgzxFUOqW9dk4TC"};
  for (const auto& hash : hashes)
    EXPECT_EQ(kHasher.Check("", hash), crypto::PasswordCheck::kMismatch) << hash;
}

TEST(UUID, IsCanonicalVersion4AndUnique) {
  // The third group must start with the version digit 4, the fourth with 8, 9, a or b for the
  // variant.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string id = crypto::NewUUID();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so one repeated id would leave fewer than 2000.
  EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
