#pragma once
// API Gateway proxy integration (REST API, payload format 1.0) in front of the
// engine: event JSON -> web::Request -> Engine::Serve -> proxy result JSON.
// Pure functions: nothing here touches the network or the environment.
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/web/engine.hpp"

namespace lambda {

// Builds the request of a proxy event. `trace_id` is the invocation's trace
// identifier (empty when the platform gave none). Fails with the reader's
// message for an invalid event, "parsing path: ...", "decoding base64 body: ..."
// or "creating request: ...".
core::Result<web::Request> RequestFromEvent(std::string_view event_json, std::string_view trace_id);

// The proxy result of an answer: status and headers as of the commit (with
// Content-Type "text/plain; charset=utf8" when the head had none), the body as
// text for textual media types, else base64.
std::string ResultFromResponse(const web::Response& response);

// RequestFromEvent, Engine::Serve, ResultFromResponse.
core::Result<std::string> HandleEvent(const web::Engine& engine, std::string_view event_json,
                                      std::string_view trace_id);

}  // namespace lambda
