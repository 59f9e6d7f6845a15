#include "internal/controllers/user.hpp"

#include <memory>
#include <utility>

#include "internal/repositories/user.hpp"
#include "internal/routers/guarded.hpp"
#include "internal/routers/router.hpp"
#include "internal/services/user.hpp"

namespace routers {
namespace {

struct userRouter {
  std::shared_ptr<mysql::DB> db;
  std::shared_ptr<repositories::UserRepository> repository;
  std::shared_ptr<services::UserService> service;
  std::shared_ptr<controllers::UserController> controller;
  web::Engine* router;

  // Installs the routes of the resource under /user.
  void SetUserRouter(std::shared_ptr<mysql::DB> /*db*/, web::Engine& engine) const {
    web::RouterGroup group = engine.Group("/user");
    using C = controllers::UserController;
    group.GET("", Guarded(controller, &C::List));
    group.GET("/:id", Guarded(controller, &C::Find));
  }
};

userRouter NewUserRouter(std::shared_ptr<mysql::DB> db, web::Engine& router) {
  auto repository = repositories::NewUserRepository(db);
  auto service = services::NewUserService(repository);
  auto controller = controllers::NewUserController(service);
  return {std::move(db), std::move(repository), std::move(service), std::move(controller), &router};
}

}  // namespace

void InitUserRouter(std::shared_ptr<mysql::DB> db, web::Engine& router) {
  NewUserRouter(db, router).SetUserRouter(db, router);
}

}  // namespace routers
