#include "internal/routers/router.hpp"
#include "platform/swagger/handler.hpp"

namespace routers {
namespace {

struct swaggerRouter {
  web::Engine* router;

  // The documentation page, the description document and the UI files, open
  // to every caller (no guard).
  void SetSwaggerRouter() const { router->GET("/swagger/*any", {swagger::WrapHandler()}); }
};

swaggerRouter NewSwaggerRouter(web::Engine& router) { return {&router}; }

}  // namespace

void InitSwaggerRouter(web::Engine& router) { NewSwaggerRouter(router).SetSwaggerRouter(); }

}  // namespace routers
