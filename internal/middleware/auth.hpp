#pragma once
// The bearer-token guard put first in the chain of every guarded route.
#include "platform/web/context.hpp"

namespace middleware {

// Makes one guard handler: 401 {"error":"unauthorized"} for any token that does
// not verify; otherwise the trace line "sub <id>", the context values "token"
// and "sub", and the chain goes on.
web::Handler Auth();

}  // namespace middleware
