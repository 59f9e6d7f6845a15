#include "internal/routers/router.hpp"

#include "platform/web/middleware.hpp"

namespace routers {

std::unique_ptr<web::Engine> Router;

namespace {

// The cross-origin policy: the web client's origins, the methods the API uses
// and the three plain request headers. Authorization is deliberately absent.
web::CorsConfig CorsPolicy() {
  web::CorsConfig config;
  config.allow_origins = {"http://127.0.0.1:3000", "http://localhost:3000", "http://localhost:3030",
                          "https://quiz.tavolen.com"};
  config.allow_methods = {"GET", "POST", "PUT", "DELETE", "PATCH"};
  config.allow_headers = {"Origin", "Content-Length", "Content-Type"};
  config.max_age_seconds = 12 * 3600;
  return config;
}

}  // namespace

void Init(std::shared_ptr<mysql::DB> db) {
  auto engine = std::make_unique<web::Engine>();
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
