/*
 * Converts bytes to unpadded text in the URL-safe base64 alphabet and back. Both directions rest
 * on one alphabet string: encoding indexes it, and decoding uses the inverse table derived from it
 * at compile time, so the two cannot disagree. Decoding stops at the first bad character and
 * reports its offset.
 */
#include "platform/jwt/base64url.hpp"

#include <array>
#include <cstdint>

namespace jwt {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> kDecode = [] {
  std::array<int8_t, 256> table{};
  // Whatever the loop leaves at -1 is refused by the decoder, '=' padding included.
  table.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}();

std::unexpected<core::Error> Illegal(size_t offset) {
  return core::Fail("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string Base64URLEncode(std::string_view data) {
  std::string out;
  // Exact unpadded length, rounded up: 4 bytes give (16 + 2) / 3 = 6 characters.
  out.reserve((data.size() * 4 + 2) / 3);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest == 1) {
    uint32_t v = byte(i) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
  } else if (rest == 2) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
  }
  return out;
}

core::Result<std::string> Base64URLDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int8_t v = kDecode[static_cast<uint8_t>(text[i])];
    if (v < 0) return Illegal(i);
    // At most 6 bits are pending here, so the mask drops only bits already written. "QQ" gives 16
    // << 6 | 16 = 1040 with 12 bits, and 1040 >> 4 is 65, 'A'.
    acc = (acc << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // A final group of one character carries fewer than 8 bits: it cannot be data.
  if (text.size() % 4 == 1) return Illegal(text.size() - 1);
  return out;
}

}  // namespace jwt
