/*
 * Passes each catalogue call to the program repository and returns its result as it is, errors
 * included. Nothing is checked, cached or locked on the way, so rules about the arguments have to
 * be kept by the caller or the repository. The class is local to this file and is reached only
 * through NewProgramService.
 */
#include "internal/services/program.hpp"

#include <utility>

namespace services {
namespace {

class programService final : public ProgramService {
 public:
  explicit programService(std::shared_ptr<repositories::ProgramRepository> repository)
      : repository_(std::move(repository)) {}

  core::Result<models::Program> Create(models::Program program) override {
    return repository_->Create(std::move(program));
  }
  core::Result<void> Delete(const std::string& id) override { return repository_->Delete(id); }
  core::Result<models::Program> Find(const std::string& id) override {
    return repository_->Find(id);
  }
  core::Result<std::vector<models::Program>> List(const std::string& q, const std::string& tag,
                                                  int64_t page, int64_t limit) override {
    // `page` and `limit` go on unchecked, zero and negative values included.
    return repository_->List(q, tag, page, limit);
  }
  core::Result<void> ListEach(const std::string& q, const std::string& tag, int64_t page,
                              int64_t limit,
                              const repositories::RecordSink<models::Program>& each) override {
    // The sink is lent for the length of the call; no copy or reference to it is kept here.
    return repository_->ListEach(q, tag, page, limit, each);
  }
  core::Result<int64_t> Total(const std::string& q, const std::string& tag) override {
    return repository_->Total(q, tag);
  }
  core::Result<models::Program> Update(models::Program program) override {
    return repository_->Update(std::move(program));
  }

 private:
  // Shared with whoever else holds it, and used without a null check, so it must be set.
  std::shared_ptr<repositories::ProgramRepository> repository_;
};

}  // namespace

std::shared_ptr<ProgramService> NewProgramService(
    std::shared_ptr<repositories::ProgramRepository> repository) {
  return std::make_shared<programService>(std::move(repository));
}

}  // namespace services
