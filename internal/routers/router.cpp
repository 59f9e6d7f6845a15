/*
 * Assembles the engine in a local pointer, first the middleware and then the routes, and hands it
 * to the global Router at the end.
 */
#include "internal/routers/router.hpp"

#include "platform/web/middleware.hpp"

namespace routers {

std::unique_ptr<web::Engine> Router;

void Init(std::shared_ptr<mysql::DB> db, const Dependencies& deps) {
  auto engine = std::make_unique<web::Engine>();
  if (deps.request_metrics) engine->Use(web::Metrics(deps.metrics->requests));
  engine->Use(web::Logger());
  engine->Use(web::Recovery());
  engine->Use(web::Cors(CorsPolicy()));

  InitAuthRouter(db, *engine, deps);
  InitTokenRouter(db, *engine, deps);
  InitUserRouter(db, *engine, deps);
  InitProgramRouter(db, *engine, deps);
  InitQuizRouter(db, *engine, deps);
  InitSwaggerRouter(*engine);
  // Done last, so Router never points at a partly built engine, even if a step above throws.
  Router = std::move(engine);
}

}  // namespace routers
