/*
 * Wires the user resource for reading: a repository, service and controller, and two guarded GET
 * routes under /user, one for the list and one for a single user by id. Accounts are created
 * through /auth/register instead. The userRouter itself is a temporary that the installed handlers
 * do not need.
 */
#include "internal/controllers/user.hpp"

#include <memory>
#include <string>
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
  std::string signing_key;

  // Installs the routes of the resource under /user.
  void SetUserRouter(std::shared_ptr<mysql::DB> /*db*/, web::Engine& engine) const {
    web::RouterGroup group = engine.Group("/user");
    using C = controllers::UserController;
    // The guard comes first in the chain and the controller operation after it.
    group.GET("", Guarded(signing_key, controller, &C::List));
    group.GET("/:id", Guarded(signing_key, controller, &C::Find));
  }
};

userRouter NewUserRouter(std::shared_ptr<mysql::DB> db, web::Engine& router,
                         const Dependencies& deps) {
  // This repository is separate from the one the auth router makes, though both use the same
  // handle; only this one follows deps.list_reading.
  auto repository = repositories::NewUserRepository(db, deps.list_reading);
  auto service = services::NewUserService(repository);
  auto controller = controllers::NewUserController(service);
  // Listed in member order. `db` is moved only now, after the repository has taken its copy.
  return {std::move(db), std::move(repository), std::move(service), std::move(controller),
          &router,       deps.signing_key};
}

}  // namespace

void InitUserRouter(std::shared_ptr<mysql::DB> db, web::Engine& router, const Dependencies& deps) {
  NewUserRouter(db, router, deps).SetUserRouter(db, router);
}

}  // namespace routers
