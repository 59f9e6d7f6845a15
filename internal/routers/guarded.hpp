#pragma once
// A route chain that needs a caller: a bearer-token guard of its own, verifying
// under `signing_key`, then the controller operation.
#include <memory>
#include <string>

#include "internal/middleware/auth.hpp"
#include "platform/web/context.hpp"

namespace routers {

template <class Controller>
web::HandlerChain Guarded(const std::string& signing_key, std::shared_ptr<Controller> controller,
                          void (Controller::*operation)(web::Context&)) {
  return {middleware::Auth(signing_key), [controller = std::move(controller), operation](
                                             web::Context& c) { ((*controller).*operation)(c); }};
}

}  // namespace routers
