// The login throttle keys a name without an account by its general_ci key: it
// must make the same names equal that the user name column does.
#include "platform/text/collation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/utf8.hpp"
#include "tests/integration/repositories/fixture.hpp"

namespace {

using support::TestDb;

class Collation : public repotest::RepositoryTest {
 protected:
  // Read from the migrated table's own definition, so the check below follows the schema in use.
  static std::string ColumnCollation() {
    return TestDb::Scalar(kDatabase,
                          "SELECT COLLATION_NAME FROM information_schema.COLUMNS WHERE "
                          "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'user' AND "
                          "COLUMN_NAME = 'username'");
  }
};

// Each spelling is tried twice, as a lookup against the column and as a key, and both must give
// the same verdict. The fixture has emptied the table, so victim is the only account that could be
// found. A trailing space is padding and counts as equal; a trailing tab or a leading space is a
// character of its own.
TEST_F(Collation, TheLookAlikeSpellingsOfANameFindItsAccountAndShareItsKey) {
  models::User victim;
  victim.ID = "victim-id";
  victim.Username = "victim";
  victim.Password = "$2a$10$hash";
  ASSERT_TRUE(users_->Create(victim).has_value());
  const struct {
    const char* spelling;
    bool same;
  } cases[] = {
      {"VICTIM", true},      {"Victim", true},       {"victim ", true},   {"v\u00efctim", true},
      {"v\u00cdctim", true}, {"vict\u0131m", true},  {"victim\t", false}, {"victims", false},
      {" victim", false},    {"v\u0456ctim", false},  // Cyrillic i
  };
  const std::string key = text::GeneralCiKey("victim");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.spelling);
    auto found = users_->FindByUsername(tc.spelling);
    // A lookup without a match holds no user, so has_value() must be tested before the id.
    EXPECT_EQ(found.has_value() && found->ID == "victim-id", tc.same);
    EXPECT_EQ(text::GeneralCiKey(tc.spelling) == key, tc.same);
  }
}

// Every character of the Basic Multilingual Plane (but the space, which only
// pads) weighs under the column's collation what the key gives it.
TEST_F(Collation, EveryCharacterOfTheBasicPlaneWeighsAsTheColumnWeighsIt) {
  // The query below names this collation itself; were the column to use another, the comparison
  // would say nothing about it.
  ASSERT_EQ(ColumnCollation(), "utf8mb4_general_ci");
  int compared = 0, differing = 0;
  for (unsigned first = 0; first < 0x10000; first += 0x1000) {
    const std::string rows = TestDb::Scalar(
        kDatabase,
        "SELECT GROUP_CONCAT(CONCAT(HEX(seq), ':', HEX(WEIGHT_STRING(CONVERT(CHAR(seq "
        "USING utf32) USING utf8mb4) COLLATE utf8mb4_general_ci))) SEPARATOR ',') "
        "FROM seq_" +
            std::to_string(first) + "_to_" + std::to_string(first + 0xFFF) +
            " WHERE seq NOT BETWEEN 55296 AND 57343 AND seq <> 32");
    // A row is a code point and its weight in hex: the letter a is 61:0041, so its key must be the
    // bytes 00 41. After the last row, at is one past the end, which stops the loop.
    size_t at = 0;
    while (at < rows.size()) {
      size_t end = rows.find(',', at);
      if (end == std::string::npos) end = rows.size();
      const std::string row = rows.substr(at, end - at);
      at = end + 1;
      const size_t colon = row.find(':');
      const auto code_point = static_cast<char32_t>(std::stoul(row.substr(0, colon), nullptr, 16));
      std::string utf8;
      text::AppendCodePoint(utf8, code_point);
      std::string hex;
      for (unsigned char byte : text::GeneralCiKey(utf8)) {
        hex.push_back("0123456789ABCDEF"[byte >> 4]);
        hex.push_back("0123456789ABCDEF"[byte & 15]);
      }
      ++compared;
      // The counter grows only on a mismatch, and only the first ten are spelled out.
      if (hex != row.substr(colon + 1) && ++differing <= 10)
        ADD_FAILURE() << "U+" << row.substr(0, colon) << ": key " << hex << ", column "
                      << row.substr(colon + 1);
    }
  }
  // 65536 less 2048 surrogates and the space is 63487; a list cut short or empty would otherwise
  // pass unseen.
  EXPECT_EQ(compared, 0x10000 - 2048 - 1);
  EXPECT_EQ(differing, 0);
}

}  // namespace
