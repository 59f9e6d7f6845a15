#pragma once
// The key under which MariaDB's utf8mb4_general_ci collation compares text: two
// texts compare equal under it exactly when their keys are equal bytes.
#include <string>
#include <string_view>

namespace text {

// One 16-bit weight per character, high byte first: letters of every case and
// most accented forms of a letter share one weight (v, V, ï, Í and dotless ı
// weigh as I), every character past U+FFFF weighs as U+FFFD, and so does each
// byte that starts no well-formed UTF-8 sequence. Trailing spaces (U+0020) do
// not count, as the collation pads with spaces.
std::string GeneralCiKey(std::string_view utf8);

}  // namespace text
