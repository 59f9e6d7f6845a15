/*
 * The interface lets callers work with programs without depending on the class that implements it.
 * List returns its records together in one vector, while ListEach takes a sink for them and
 * returns only success or an error. Total takes the same filters as the two lists but no page.
 */
#pragma once
// Catalogue operations; each forwards to the program repository unchanged.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/models/program.hpp"
#include "internal/repositories/program.hpp"
#include "platform/core/error.hpp"

namespace services {

class ProgramService {
 public:
  // Virtual, so that an implementation can be destroyed through a pointer to this interface.
  virtual ~ProgramService() = default;
  virtual core::Result<models::Program> Create(models::Program program) = 0;
  virtual core::Result<void> Delete(const std::string& id) = 0;
  virtual core::Result<models::Program> Find(const std::string& id) = 0;
  virtual core::Result<std::vector<models::Program>> List(const std::string& q,
                                                          const std::string& tag, int64_t page,
                                                          int64_t limit) = 0;
  virtual core::Result<void> ListEach(const std::string& q, const std::string& tag, int64_t page,
                                      int64_t limit,
                                      const repositories::RecordSink<models::Program>& each) = 0;
  virtual core::Result<int64_t> Total(const std::string& q, const std::string& tag) = 0;
  virtual core::Result<models::Program> Update(models::Program program) = 0;
};

// The service keeps a share of `repository`, which must not be null: its methods use it unchecked.
std::shared_ptr<ProgramService> NewProgramService(
    std::shared_ptr<repositories::ProgramRepository> repository);

}  // namespace services
