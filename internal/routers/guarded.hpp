#pragma once
// A route chain that needs a caller: a bearer-token guard of its own, then the
// controller operation.
#include <memory>

#include "internal/middleware/auth.hpp"
#include "platform/web/context.hpp"

namespace routers {

template <class Controller>
web::HandlerChain Guarded(std::shared_ptr<Controller> controller,
                          void (Controller::*operation)(web::Context&)) {
  return {middleware::Auth(), [controller = std::move(controller), operation](web::Context& c) {
            ((*controller).*operation)(c);
          }};
}

}  // namespace routers
