#pragma once
// UTF-8 helpers shared by the writer and the binder. Invalid input is judged
// one byte at a time: a byte that does not start a well-formed sequence stands
// for one U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace json::detail {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length (2..4) of the well-formed multi-byte sequence that starts `s`
// (s[0] >= 0x80), or 0 when the bytes there do not form one (overlong forms,
// surrogates and code points past U+10FFFF included).
inline size_t SequenceLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c0 = b(0);
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 < 0xC2) return 0;
  if (c0 < 0xE0) {
    need = 2;
  } else if (c0 < 0xF0) {
    need = 3;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 < 0xF5) {
    need = 4;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < need || b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < need; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
  }
  return need;
}

inline void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// True when `s` starts with U+2028 or U+2029 (line and paragraph separator),
// which are valid in JSON strings but not in JavaScript source.
inline bool IsLineSeparator(std::string_view s) {
  return s.size() >= 3 && s[0] == '\xE2' && s[1] == '\x80' && (s[2] == '\xA8' || s[2] == '\xA9');
}

}  // namespace json::detail
