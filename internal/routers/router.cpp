#include "internal/routers/router.hpp"

#include "platform/web/middleware.hpp"

namespace routers {

std::unique_ptr<web::Engine> Router;

void Init(std::shared_ptr<mysql::DB> db, bool request_metrics) {
  auto engine = std::make_unique<web::Engine>();
  if (request_metrics) engine->Use(web::Metrics());
  engine->Use(web::Logger());
  engine->Use(web::Recovery());
  engine->Use(web::Cors(CorsPolicy()));

  InitAuthRouter(db, *engine);
  InitTokenRouter(db, *engine);
  InitUserRouter(db, *engine);
  InitProgramRouter(db, *engine);
  InitQuizRouter(db, *engine);
  InitSwaggerRouter(*engine);
  Router = std::move(engine);
}

}  // namespace routers
