#pragma once
// base64url without padding (RFC 4648 section 5), decoded strictly: padding and
// any character outside the URL alphabet are refused.
#include <string>
#include <string_view>

#include "platform/text/base64.hpp"

namespace jwt {

inline std::string Base64URLEncode(std::string_view data) { return text::EncodeBase64(data, text::kBase64Url); }

// Fails with "illegal base64 data at input byte N", N being the zero-based
// offset of the first bad character (a lone trailing character is bad at its own offset).
inline core::Result<std::string> Base64URLDecode(std::string_view text) {
  return text::DecodeBase64(text, text::kBase64Url);
}

}  // namespace jwt
