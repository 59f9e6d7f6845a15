#pragma once
// UTF-8 rules: well-formedness, judged one byte at a time (a byte that does not
// start a well-formed sequence stands for one U+FFFD), and encoding code points.
#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Length (1..4) of the well-formed sequence that starts `s`, or 0 when the
// bytes there do not form one (empty input, overlong forms, surrogates and
// code points past U+10FFFF included).
size_t Utf8SequenceLength(std::string_view s);

// `s` with each byte that starts no well-formed sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view s);

// Appends the UTF-8 encoding of `r` (at most U+10FFFF).
inline void AppendCodePoint(std::string& out, char32_t r) {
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
inline bool StartsWithLineSeparator(std::string_view s) {
  return s.size() >= 3 && s[0] == '\xE2' && s[1] == '\x80' && (s[2] == '\xA8' || s[2] == '\xA9');
}

}  // namespace text
