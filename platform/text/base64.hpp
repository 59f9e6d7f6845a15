#pragma once
// Base64 (RFC 4648) with the alphabet and the padding rule as parameters.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"

namespace text {

struct Base64Form {
  std::string_view alphabet;  // 64 characters
  // Padded: '=' fills the last group, decoding requires it and skips line
  // breaks (CR, LF). Unpadded: no '=' is written or accepted.
  bool padded = false;
  std::array<int8_t, 256> values{};  // value of each byte in the alphabet, -1 outside it

  constexpr Base64Form(std::string_view chars, bool pad) : alphabet(chars), padded(pad) {
    values.fill(-1);
    for (size_t i = 0; i < alphabet.size(); ++i)
      values[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  }
};

// The standard form with padding (section 4), as API Gateway carries binary bodies.
inline constexpr Base64Form kBase64Standard(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
// The URL form without padding (section 5), as tokens carry their parts.
inline constexpr Base64Form kBase64Url(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);

std::string EncodeBase64(std::string_view data, const Base64Form& form);

// Fails with "illegal base64 data at input byte N", N being the zero-based
// offset of the first bad character. Where the text ends too early, N is the
// input length for the padded form (the text ends inside a group) and the
// offset of the last character for the unpadded one (a lone trailing character).
core::Result<std::string> DecodeBase64(std::string_view text, const Base64Form& form);

}  // namespace text
