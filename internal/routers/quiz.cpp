/*
 * Wires the quiz resource from repository to service to controller, and installs list, find,
 * create and update under /quiz, all behind the bearer-token guard. The quizRouter built here is a
 * temporary; the installed handlers keep the controller alive afterwards.
 */
#include "internal/controllers/quiz.hpp"

#include <memory>
#include <string>
#include <utility>

#include "internal/repositories/quiz.hpp"
#include "internal/routers/guarded.hpp"
#include "internal/routers/router.hpp"
#include "internal/services/quiz.hpp"

namespace routers {
namespace {

struct quizRouter {
  std::shared_ptr<mysql::DB> db;
  std::shared_ptr<repositories::QuizRepository> repository;
  std::shared_ptr<services::QuizService> service;
  std::shared_ptr<controllers::QuizController> controller;
  web::Engine* router;
  std::string signing_key;

  // Installs the routes of the resource under /quiz.
  void SetQuizRouter(std::shared_ptr<mysql::DB> /*db*/, web::Engine& engine) const {
    web::RouterGroup group = engine.Group("/quiz");
    using C = controllers::QuizController;
    // Each route gets a guard and a handler of its own, so a route added without Guarded would be
    // open to callers with no token.
    group.GET("", Guarded(signing_key, controller, &C::List));
    group.GET("/:id", Guarded(signing_key, controller, &C::Find));
    group.POST("", Guarded(signing_key, controller, &C::Create));
    group.PUT("/:id", Guarded(signing_key, controller, &C::Update));
  }
};

quizRouter NewQuizRouter(std::shared_ptr<mysql::DB> db, web::Engine& router,
                         const Dependencies& deps) {
  // Takes only the handle: deps.list_reading is not passed on here, unlike for programs and users.
  // The handle is copied, so it can still be moved into the result below.
  auto repository = repositories::NewQuizRepository(db);
  auto service = services::NewQuizService(repository);
  auto controller = controllers::NewQuizController(service);
  // Filled by position, so the order must follow the members of quizRouter.
  return {std::move(db), std::move(repository), std::move(service), std::move(controller),
          &router,       deps.signing_key};
}

}  // namespace

void InitQuizRouter(std::shared_ptr<mysql::DB> db, web::Engine& router, const Dependencies& deps) {
  NewQuizRouter(db, router, deps).SetQuizRouter(db, router);
}

}  // namespace routers
