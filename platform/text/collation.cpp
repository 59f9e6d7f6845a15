/*
 * Turns UTF-8 text into a byte key that can be compared directly. GeneralCiKey walks the text one
 * sequence at a time, Decode yields the code point, and Weight maps it through the included table.
 */
#include "platform/text/collation.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/text/utf8.hpp"

namespace text {
namespace {

struct WeightPair {
  uint16_t code_point;
  uint16_t weight;
};

#include "platform/text/general_ci_weights.inc"

constexpr uint16_t kReplacementWeight = 0xFFFD;

// The binary search needs the table sorted by code_point. A code point absent from it weighs as
// itself.
uint16_t Weight(char32_t code_point) {
  if (code_point > 0xFFFF) return kReplacementWeight;
  const auto* end = std::end(kGeneralCiWeights);
  const auto* it =
      std::lower_bound(std::begin(kGeneralCiWeights), end, code_point,
                       [](const WeightPair& pair, char32_t cp) { return pair.code_point < cp; });
  if (it != end && it->code_point == code_point) return it->weight;
  return static_cast<uint16_t>(code_point);
}

// The code point of the well-formed sequence of `length` bytes at the start of `s`.
char32_t Decode(std::string_view s, size_t length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      // The bytes C3 AF give 3 << 6 | 2F, which is U+00EF.
      return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
             (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

}  // namespace

std::string GeneralCiKey(std::string_view utf8) {
  while (!utf8.empty() && utf8.back() == ' ') utf8.remove_suffix(1);
  std::string key;
  // Enough for every input: each weight takes two bytes and uses up at least one byte of text.
  key.reserve(2 * utf8.size());
  while (!utf8.empty()) {
    const size_t length = Utf8SequenceLength(utf8);
    const uint16_t weight = length ? Weight(Decode(utf8, length)) : kReplacementWeight;
    key.push_back(static_cast<char>(weight >> 8));
    key.push_back(static_cast<char>(weight & 0xFF));
    // A length of 0 marks a malformed start; stepping over one byte keeps the loop moving.
    utf8.remove_prefix(length ? length : 1);
  }
  return key;
}

}  // namespace text
