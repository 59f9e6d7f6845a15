#pragma once
// UTF-8 well-formedness, judged one byte at a time: a byte that does not start
// a well-formed sequence stands for one U+FFFD.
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

}  // namespace text
