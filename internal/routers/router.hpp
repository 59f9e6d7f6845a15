#pragma once
// Assembly of the one HTTP engine of the process.
#include <memory>

#include "platform/mysql/db.hpp"
#include "platform/web/engine.hpp"
#include "platform/web/middleware.hpp"

namespace routers {

// The engine; built once by Init and only read afterwards.
extern std::unique_ptr<web::Engine> Router;

// Builds Router: request metrics (when asked for), access log, recovery,
// cross-origin policy, then the fragments auth, token, user, program, quiz,
// swagger on the database handle.
void Init(std::shared_ptr<mysql::DB> db, bool request_metrics = false);

// The cross-origin policy of the global middleware.
web::CorsConfig CorsPolicy();

// Route fragments (each in its own file): create the objects of the resource
// with the constructor and install its routes with the installer.
void InitAuthRouter(std::shared_ptr<mysql::DB> db, web::Engine& router);
void InitTokenRouter(std::shared_ptr<mysql::DB> db, web::Engine& router);
void InitUserRouter(std::shared_ptr<mysql::DB> db, web::Engine& router);
void InitProgramRouter(std::shared_ptr<mysql::DB> db, web::Engine& router);
void InitQuizRouter(std::shared_ptr<mysql::DB> db, web::Engine& router);
void InitSwaggerRouter(web::Engine& router);

}  // namespace routers
