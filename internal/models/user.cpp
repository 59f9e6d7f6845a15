#include "internal/models/user.hpp"

#include "internal/models/envelope.hpp"

namespace models {

void WriteJSON(json::Writer& w, const User& u) { WriteFields(w, u, kUserTable); }

void WriteJSON(json::Writer& w, const UserListResponse& r) { WriteListEnvelope(w, r); }

}  // namespace models
