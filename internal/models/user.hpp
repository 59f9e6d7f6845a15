/*
 * Defines the account record and kUserTable, which ties each member to its SQL column, JSON name
 * and flags. WriteJSON is declared here for the record.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "internal/models/envelope.hpp"
#include "internal/models/fields.hpp"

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

// The 7 has to grow with each entry added. An entry appears in JSON unless it carries kNotInJson,
// so a new column that must stay private needs that flag, as the password hash has it.
inline constexpr Table<User, NoRequest, 7> kUserTable{
    "user",
    {{
        {"id", "id", &User::ID, SqlType::Varchar, 255, kPrimary},
        {"username", "username", &User::Username, SqlType::Varchar, 50, kIndexed | kUnique},
        {"name", "name", &User::Name, SqlType::Varchar, 50},
        {"score", "score", &User::Score, SqlType::Int},
        {"password", "password", &User::Password, SqlType::Varchar, 255, kNotNull | kNotInJson},
        {"updated_at", "updated_at", &User::UpdatedAt, SqlType::Time, 0, kIndexed | kNotInJson},
        {"created_at", "created_at", &User::CreatedAt, SqlType::Time, 0, kIndexed | kNotInJson},
    }},
};

void WriteJSON(json::Writer& w, const User& u);

using UserListResponse = ListResponse<User>;

}  // namespace models
