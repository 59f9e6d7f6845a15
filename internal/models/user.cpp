#include "internal/models/user.hpp"

namespace models {

void WriteJSON(json::Writer& w, const User& u) {
  w.BeginObject();
  w.Key("id").String(u.ID);
  w.Key("username").String(u.Username);
  w.Key("name").String(u.Name);
  w.Key("score").Int(u.Score);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const UserListResponse& r) {
  w.BeginObject().Key("data").BeginArray();
  for (const User& u : r.data) WriteJSON(w, u);
  w.EndArray();
  w.Key("total").Int(r.total);
  w.Key("page").Int(r.page);
  w.Key("totalPage").Int(r.totalPage);
  w.Key("pageSize").Int(r.pageSize);
  w.EndObject();
}

}  // namespace models
