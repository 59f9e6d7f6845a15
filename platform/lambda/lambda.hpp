#pragma once
// AWS Lambda run mode: a client of the Lambda Runtime API that turns API Gateway
// proxy events (REST API, payload format 1.0) into engine requests.
#include <stop_token>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/web/engine.hpp"

namespace lambda {

// Serves invocations from the runtime at AWS_LAMBDA_RUNTIME_API one at a time
// until the runtime interface fails (returns that failure) or `stop` is
// requested (returns success after the current invocation's answer; while
// waiting for the next invocation the process ends at once with status 0).
// `address` is accepted and ignored (the same text the HTTP mode gets).
core::Result<void> Start(std::string_view address, const web::Engine& engine,
                         std::stop_token stop = {});

}  // namespace lambda
