#pragma once
// HTTP handlers of the quizzes of a program.
#include <memory>

#include "internal/services/quiz.hpp"
#include "platform/web/context.hpp"

namespace controllers {

class QuizController {
 public:
  virtual ~QuizController() = default;
  virtual void Create(web::Context& c) = 0;
  virtual void Find(web::Context& c) = 0;
  virtual void List(web::Context& c) = 0;
  virtual void Update(web::Context& c) = 0;
};

std::shared_ptr<QuizController> NewQuizController(std::shared_ptr<services::QuizService> service);

}  // namespace controllers
