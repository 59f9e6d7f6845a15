/*
 * The interface for storing, listing and counting quiz questions, with a factory for its MySQL
 * implementation.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/models/quiz.hpp"
#include "platform/core/error.hpp"
#include "platform/mysql/db.hpp"

namespace repositories {

class QuizRepository {
 public:
  virtual ~QuizRepository() = default;
  virtual core::Result<models::Quiz> Create(models::Quiz quiz) = 0;
  virtual core::Result<void> Delete(const std::string& id) = 0;
  virtual core::Result<models::Quiz> Find(const std::string& id) = 0;
  // Sorted by sequence when a program is given; an empty program_id lists the questions of all
  // programs.
  virtual core::Result<std::vector<models::Quiz>> List(const std::string& program_id, int64_t page,
                                                       int64_t limit) = 0;
  virtual core::Result<int64_t> Total(const std::string& program_id) = 0;
  // Overwrites the stored row with the given record, apart from UpdatedAt, which is set anew.
  virtual core::Result<models::Quiz> Update(models::Quiz quiz) = 0;
};

std::shared_ptr<QuizRepository> NewQuizRepository(std::shared_ptr<mysql::Statements> db);

}  // namespace repositories
