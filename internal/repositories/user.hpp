/*
 * Declares the abstract store of user records that the services and routers hold by shared
 * pointer, and the function that makes one. Lookups and writes return a core::Result, so callers
 * must test it before using the value.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "internal/models/user.hpp"
#include "internal/repositories/lists.hpp"
#include "platform/core/error.hpp"
#include "platform/mysql/db.hpp"

namespace repositories {

class UserRepository {
 public:
  virtual ~UserRepository() = default;
  // Zero created and updated times are filled in with the current time, and the returned record
  // shows them.
  virtual core::Result<models::User> Create(models::User user) = 0;
  virtual core::Result<void> Delete(const std::string& id) = 0;
  virtual core::Result<models::User> Find(const std::string& id) = 0;
  virtual core::Result<models::User> FindByUsername(const std::string& username) = 0;
  // An empty `q` lists everyone, newest first; otherwise names and usernames containing `q` are
  // matched and sorted by name.
  virtual core::Result<std::vector<models::User>> List(const std::string& q, int64_t page,
                                                       int64_t limit) = 0;
  // The page of List, each record handed to `each` as its row arrives instead of
  // all of them collected first.
  virtual core::Result<void> ListEach(const std::string& q, int64_t page, int64_t limit,
                                      const RecordSink<models::User>& each) = 0;
  // Counts under the same filter as List, without regard to pages.
  virtual core::Result<int64_t> Total(const std::string& q) = 0;
  virtual core::Result<models::User> Update(models::User user) = 0;
};

// `reading` is fixed for the life of the repository; kScaled changes only the unfiltered list and
// total.
std::shared_ptr<UserRepository> NewUserRepository(std::shared_ptr<mysql::Statements> db,
                                                  ListReading reading = ListReading::kCounting);

}  // namespace repositories
