/*
 * Passes each quiz call to the quiz repository and returns its result, errors included, without
 * checks or state of its own. The class is hidden in this file, so NewQuizService is the only way
 * to make one.
 */
#include "internal/services/quiz.hpp"

#include <utility>

namespace services {
namespace {

class quizService final : public QuizService {
 public:
  explicit quizService(std::shared_ptr<repositories::QuizRepository> repository)
      : repository_(std::move(repository)) {}

  core::Result<models::Quiz> Create(models::Quiz quiz) override {
    // The record was taken by value, so it is moved on here and not copied a second time.
    return repository_->Create(std::move(quiz));
  }
  core::Result<void> Delete(const std::string& id) override { return repository_->Delete(id); }
  core::Result<models::Quiz> Find(const std::string& id) override { return repository_->Find(id); }
  core::Result<std::vector<models::Quiz>> List(const std::string& program_id, int64_t page,
                                               int64_t limit) override {
    return repository_->List(program_id, page, limit);
  }
  core::Result<int64_t> Total(const std::string& program_id) override {
    return repository_->Total(program_id);
  }
  core::Result<models::Quiz> Update(models::Quiz quiz) override {
    return repository_->Update(std::move(quiz));
  }

 private:
  // Must not be null: the methods above use it unchecked.
  std::shared_ptr<repositories::QuizRepository> repository_;
};

}  // namespace

std::shared_ptr<QuizService> NewQuizService(
    std::shared_ptr<repositories::QuizRepository> repository) {
  return std::make_shared<quizService>(std::move(repository));
}

}  // namespace services
