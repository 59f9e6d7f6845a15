#include "internal/models/token.hpp"

namespace models {

void WriteJSON(json::Writer& w, const Token& t) {
  w.BeginObject();
  w.Key("token").String(t.Token);
  w.Key("refreshToken").String(t.RefreshToken);
  w.Key("expires").Int(t.Expires);
  w.Key("refreshExpires").Int(t.RefreshExpires);
  w.EndObject();
}

}  // namespace models
