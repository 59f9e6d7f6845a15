/*
 * Turns a User into JSON, leaving the work to WriteFields and kUserTable.
 */
#include "internal/models/user.hpp"

namespace models {

void WriteJSON(json::Writer& w, const User& u) { WriteFields(w, u, kUserTable); }

}  // namespace models
