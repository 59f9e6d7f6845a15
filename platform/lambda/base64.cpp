/*
 * Encodes bytes as padded base64 text and decodes such text strictly. Both directions work through
 * a 24-bit group held in a uint32_t: three bytes become four 6-bit indexes, or the reverse. The
 * decoder's lookup table is derived at compile time from the encoder's alphabet, so the two cannot
 * drift apart.
 */
#include "platform/lambda/base64.hpp"

#include <array>
#include <cstdint>

namespace lambda {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks bytes outside the alphabet. '=' and line breaks are among them, so Base64Decode has to
// deal with those before its lookup.
constexpr std::array<int8_t, 256> kDecode = [] {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}();

std::unexpected<core::Error> Illegal(size_t offset) {
  return core::Fail("illegal base64 data at input byte " + std::to_string(offset));
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

size_t SkipLineBreaks(std::string_view text, size_t i) {
  while (i < text.size() && IsLineBreak(text[i])) ++i;
  return i;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  // Bytes past the end read as zero, so a short last group needs no separate path.
  auto byte = [&](size_t k) {
    return k < data.size() ? static_cast<uint32_t>(static_cast<uint8_t>(data[k])) : 0u;
  };
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    size_t rest = data.size() - i;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest > 1 ? kAlphabet[v >> 6 & 63] : '=';
    out += rest > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

core::Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int count = 0;  // characters in the current group of four
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (IsLineBreak(c)) continue;
    if (c == '=') {
      // Padding closes a group of two or three characters.
      if (count < 2) return Illegal(i);
      // Two characters carry a single byte and need a second '=', which line breaks may separate
      // from the first.
      if (count == 2) {
        i = SkipLineBreaks(text, i + 1);
        if (i >= text.size()) return Illegal(text.size());
        if (text[i] != '=') return Illegal(i);
      }
      size_t rest = SkipLineBreaks(text, i + 1);
      if (rest < text.size()) return Illegal(rest);
      // Moves a short group to where a full one would sit: with count 2, its 12 bits shift up by
      // 12, so the byte lands in bits 16 to 23.
      group <<= 6 * (4 - count);
      out += static_cast<char>(group >> 16 & 0xFF);
      if (count == 3) out += static_cast<char>(group >> 8 & 0xFF);
      return out;
    }
    int8_t v = kDecode[static_cast<uint8_t>(c)];
    if (v < 0) return Illegal(i);
    group = group << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(group >> 16 & 0xFF);
      out += static_cast<char>(group >> 8 & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      count = 0;
    }
  }
  if (count != 0) return Illegal(text.size());
  return out;
}

}  // namespace lambda
