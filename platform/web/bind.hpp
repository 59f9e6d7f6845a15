#pragma once
// JSON body binding for handlers, in the two forms the endpoints use.
#include <span>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/json/bind.hpp"
#include "platform/web/context.hpp"

namespace web {

// Non-aborting form: decodes the body; on failure returns the decoder's message
// and writes nothing.
core::Result<void> ShouldBindJSON(Context& c, std::string_view record,
                                  std::span<const json::Field> fields);

// Early-committing form: on failure commits status 400 and the headers as they
// are now (no JSON content type), aborts the chain, records the error and
// returns false; the handler then writes its own body.
bool BindJSON(Context& c, std::string_view record, std::span<const json::Field> fields);

}  // namespace web
