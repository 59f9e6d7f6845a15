#include "internal/models/user.hpp"

#include "internal/models/envelope.hpp"

namespace models {

void WriteJSON(json::Writer& w, const User& u) {
  w.BeginObject();
  w.Key("id").String(u.ID);
  w.Key("username").String(u.Username);
  w.Key("name").String(u.Name);
  w.Key("score").Int(u.Score);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const UserListResponse& r) { WriteListEnvelope(w, r); }

}  // namespace models
