#pragma once
// Standard base64 with padding (RFC 4648 section 4), the form API Gateway uses
// for binary bodies.
#include <string>
#include <string_view>

#include "platform/core/error.hpp"

namespace lambda {

std::string Base64Encode(std::string_view data);

// Line breaks (CR, LF) are skipped; padding is required. Fails with
// "illegal base64 data at input byte N" (N zero-based; the input length when
// the text ends inside a group).
core::Result<std::string> Base64Decode(std::string_view text);

}  // namespace lambda
