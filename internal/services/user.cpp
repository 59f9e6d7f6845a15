/*
 * Passes each user call to the user repository and returns its result, errors included, with no
 * checks or state in between. The class is hidden in this file and is made through NewUserService.
 */
#include "internal/services/user.hpp"

#include <utility>

namespace services {
namespace {

class userService final : public UserService {
 public:
  explicit userService(std::shared_ptr<repositories::UserRepository> repository)
      : repository_(std::move(repository)) {}

  core::Result<models::User> Create(models::User user) override {
    // No hashing happens here: the Password field goes on as given, so the caller must put a hash
    // there for a later Login to match.
    return repository_->Create(std::move(user));
  }
  core::Result<models::User> Find(const std::string& id) override { return repository_->Find(id); }
  core::Result<models::User> FindByUsername(const std::string& username) override {
    // The record comes back whole; Login reads the password hash from this same repository call,
    // so strip it before showing the record.
    return repository_->FindByUsername(username);
  }
  core::Result<std::vector<models::User>> List(const std::string& q, int64_t page,
                                               int64_t limit) override {
    return repository_->List(q, page, limit);
  }
  core::Result<void> ListEach(const std::string& q, int64_t page, int64_t limit,
                              const repositories::RecordSink<models::User>& each) override {
    return repository_->ListEach(q, page, limit, each);
  }
  core::Result<int64_t> Total(const std::string& q) override { return repository_->Total(q); }

 private:
  // Must not be null, as no method checks it.
  std::shared_ptr<repositories::UserRepository> repository_;
};

}  // namespace

std::shared_ptr<UserService> NewUserService(
    std::shared_ptr<repositories::UserRepository> repository) {
  return std::make_shared<userService>(std::move(repository));
}

}  // namespace services
