#pragma once
// Standard base64 with padding (RFC 4648 section 4), the form API Gateway uses
// for binary bodies.
#include <string>
#include <string_view>

#include "platform/text/base64.hpp"

namespace lambda {

inline std::string Base64Encode(std::string_view data) { return text::EncodeBase64(data, text::kBase64Standard); }

// Line breaks (CR, LF) are skipped; padding is required. Fails with
// "illegal base64 data at input byte N" (N zero-based; the input length when
// the text ends inside a group).
inline core::Result<std::string> Base64Decode(std::string_view text) {
  return text::DecodeBase64(text, text::kBase64Standard);
}

}  // namespace lambda
