#pragma once
// base64url without padding (RFC 4648 section 5), decoded strictly: padding and
// any character outside the URL alphabet are refused.
#include <string>
#include <string_view>

#include "platform/core/error.hpp"

namespace jwt {

std::string Base64URLEncode(std::string_view data);

// Fails with "illegal base64 data at input byte N", N being the zero-based
// offset of the first bad character (a lone trailing character is bad at its own offset).
core::Result<std::string> Base64URLDecode(std::string_view text);

}  // namespace jwt
