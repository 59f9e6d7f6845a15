/*
 * Declares an abstract interface for creating, finding, listing and counting users, with a factory
 * that builds an implementation over a shared repository. Each operation returns core::Result, so
 * a failure arrives as an Error value whose kind can be tested without reading its message.
 */
#pragma once
// Account operations for the user directory; each forwards to the repository.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/models/user.hpp"
#include "internal/repositories/user.hpp"
#include "platform/core/error.hpp"

namespace services {

class UserService {
 public:
  virtual ~UserService() = default;
  virtual core::Result<models::User> Create(models::User user) = 0;
  virtual core::Result<models::User> Find(const std::string& id) = 0;
  virtual core::Result<models::User> FindByUsername(const std::string& username) = 0;
  virtual core::Result<std::vector<models::User>> List(const std::string& q, int64_t page,
                                                       int64_t limit) = 0;
  // The result carries only success or failure, because the records themselves go to `each`.
  virtual core::Result<void> ListEach(const std::string& q, int64_t page, int64_t limit,
                                      const repositories::RecordSink<models::User>& each) = 0;
  virtual core::Result<int64_t> Total(const std::string& q) = 0;
};

std::shared_ptr<UserService> NewUserService(
    std::shared_ptr<repositories::UserRepository> repository);

}  // namespace services
