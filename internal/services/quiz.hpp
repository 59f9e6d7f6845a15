/*
 * Callers hold the service through this interface and get it from NewQuizService. List and Total
 * take the same `program_id`, so a caller can pair a page of quizzes with a count asked for the
 * same program.
 */
#pragma once
// Quiz operations; each forwards to the quiz repository unchanged.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/models/quiz.hpp"
#include "internal/repositories/quiz.hpp"
#include "platform/core/error.hpp"

namespace services {

class QuizService {
 public:
  virtual ~QuizService() = default;
  virtual core::Result<models::Quiz> Create(models::Quiz quiz) = 0;
  virtual core::Result<void> Delete(const std::string& id) = 0;
  virtual core::Result<models::Quiz> Find(const std::string& id) = 0;
  virtual core::Result<std::vector<models::Quiz>> List(const std::string& program_id, int64_t page,
                                                       int64_t limit) = 0;
  virtual core::Result<int64_t> Total(const std::string& program_id) = 0;
  virtual core::Result<models::Quiz> Update(models::Quiz quiz) = 0;
};

// The returned service shares ownership of `repository`, so the caller may drop its own pointer
// afterwards.
std::shared_ptr<QuizService> NewQuizService(
    std::shared_ptr<repositories::QuizRepository> repository);

}  // namespace services
