/*
 * The interface for storing, listing and counting programs, with a factory for its MySQL
 * implementation.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/models/program.hpp"
#include "internal/repositories/lists.hpp"
#include "platform/core/error.hpp"
#include "platform/mysql/db.hpp"

namespace repositories {

class ProgramRepository {
 public:
  virtual ~ProgramRepository() = default;
  // Gives back the record as written, with zero time stamps filled in.
  virtual core::Result<models::Program> Create(models::Program program) = 0;
  virtual core::Result<void> Delete(const std::string& id) = 0;
  virtual core::Result<models::Program> Find(const std::string& id) = 0;
  // Newest first. A non-empty q is searched for and the tag ignored; with both empty, all programs
  // are listed.
  virtual core::Result<std::vector<models::Program>> List(const std::string& q,
                                                          const std::string& tag, int64_t page,
                                                          int64_t limit) = 0;
  // The page of List, each record handed to `each` as its row arrives instead of
  // all of them collected first.
  virtual core::Result<void> ListEach(const std::string& q, const std::string& tag, int64_t page,
                                      int64_t limit, const RecordSink<models::Program>& each) = 0;
  // Chooses its filter from q and tag as List does, without the paging.
  virtual core::Result<int64_t> Total(const std::string& q, const std::string& tag) = 0;
  // Fails when no row has the program's id; UpdatedAt is set anew.
  virtual core::Result<models::Program> Update(models::Program program) = 0;
};

std::shared_ptr<ProgramRepository> NewProgramRepository(
    std::shared_ptr<mysql::Statements> db, ListReading reading = ListReading::kCounting);

}  // namespace repositories
