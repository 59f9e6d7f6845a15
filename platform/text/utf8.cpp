/*
 * Checks UTF-8 by the lead byte, which fixes the length and the range of the second byte;
 * ValidUtf8 walks its input by those lengths, copying or replacing.
 */
#include "platform/text/utf8.hpp"

namespace text {

size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c0 = b(0);
  if (c0 < 0x80) return 1;
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // 80..BF cannot lead, and C0 or C1 would only encode ASCII in two bytes.
  if (c0 < 0xC2) return 0;
  if (c0 < 0xE0) {
    need = 2;
  } else if (c0 < 0xF0) {
    need = 3;
    if (c0 == 0xE0) lo = 0xA0;  // overlong
    if (c0 == 0xED) hi = 0x9F;  // surrogate
  } else if (c0 < 0xF5) {
    need = 4;
    if (c0 == 0xF0) lo = 0x90;  // overlong
    if (c0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  // The size test comes first so that b(1) exists; E0 80 80 fails here because 80 is below A0.
  if (s.size() < need || b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < need; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
  }
  return need;
}

std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    size_t n = Utf8SequenceLength(s);
    if (n == 0) {
      out += kReplacementCharacter;
      n = 1;
    } else {
      out.append(s.data(), n);
    }
    s.remove_prefix(n);
  }
  return out;
}

}  // namespace text
