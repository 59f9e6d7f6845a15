#pragma once
// The bearer-token guard put first in the chain of every guarded route.
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/jwt/jwt.hpp"
#include "platform/web/context.hpp"

namespace middleware {

// Makes one guard handler verifying under `signing_key`: 401
// {"error":"unauthorized"} for any token that does not verify; otherwise the
// trace line "sub <id>", the context values "token" and "sub", and the chain
// goes on.
web::Handler Auth(std::string signing_key);

// The subject ("sub", a string) of the request's token verified under `signing_key`.
core::Result<std::string> UserID(const web::Request& request, std::string_view signing_key);
// The request's token verified under `signing_key`.
core::Result<jwt::Token> verify(const web::Request& request, std::string_view signing_key);
// The second piece of the first Authorization value split at every space,
// when there are exactly two pieces; otherwise empty text.
std::string extract(const web::Request& request);

}  // namespace middleware
