/*
 * Wires the program resource from repository to service to controller, and installs four routes
 * under /program, each behind its own bearer-token guard. The programRouter object lives only for
 * the one statement that builds it and installs the routes; after that the handlers own the
 * controller.
 */
#include "internal/controllers/program.hpp"

#include <memory>
#include <string>
#include <utility>

#include "internal/repositories/program.hpp"
#include "internal/routers/guarded.hpp"
#include "internal/routers/router.hpp"
#include "internal/services/program.hpp"

namespace routers {
namespace {

struct programRouter {
  std::shared_ptr<mysql::DB> db;
  std::shared_ptr<repositories::ProgramRepository> repository;
  std::shared_ptr<services::ProgramService> service;
  std::shared_ptr<controllers::ProgramController> controller;
  web::Engine* router;
  // Kept here because each guarded route is built with it during installation.
  std::string signing_key;

  // Installs the routes of the resource under /program.
  void SetProgramRouter(std::shared_ptr<mysql::DB> /*db*/, web::Engine& engine) const {
    web::RouterGroup group = engine.Group("/program");
    using C = controllers::ProgramController;
    // Guarded takes the controller pointer by value, so each route shares ownership of it. The
    // empty path stands for /program itself.
    group.GET("", Guarded(signing_key, controller, &C::List));
    group.GET("/:id", Guarded(signing_key, controller, &C::Find));
    group.POST("", Guarded(signing_key, controller, &C::Create));
    group.PUT("/:id", Guarded(signing_key, controller, &C::Update));
  }
};

programRouter NewProgramRouter(std::shared_ptr<mysql::DB> db, web::Engine& router,
                               const Dependencies& deps) {
  // The repository gets its own copy of the handle here, which is why `db` can be moved from in
  // the return below.
  auto repository = repositories::NewProgramRepository(db, deps.list_reading);
  auto service = services::NewProgramService(repository);
  auto controller = controllers::NewProgramController(service);
  // The values fill the members in the order they are declared, so reordering or inserting a field
  // in programRouter means changing this list too.
  return {std::move(db), std::move(repository), std::move(service), std::move(controller),
          &router,       deps.signing_key};
}

}  // namespace

void InitProgramRouter(std::shared_ptr<mysql::DB> db, web::Engine& router,
                       const Dependencies& deps) {
  NewProgramRouter(db, router, deps).SetProgramRouter(db, router);
}

}  // namespace routers
