#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/writer.hpp"
#include "platform/time/time.hpp"

namespace models {

// An account; table `user`. JSON: id, username, name, score (never the password or time stamps).
struct User {
  std::string ID;
  std::string Username;
  std::string Name;
  int32_t Score = 0;
  std::string Password;  // the bcrypt hash
  timeutil::Time UpdatedAt;
  timeutil::Time CreatedAt;
};

void WriteJSON(json::Writer& w, const User& u);

struct UserListResponse {
  std::vector<User> data;
  int64_t total = 0;
  int64_t page = 0;
  int64_t totalPage = 0;
  int64_t pageSize = 0;
};

void WriteJSON(json::Writer& w, const UserListResponse& r);

}  // namespace models
