#include "internal/models/program.hpp"

#include "internal/models/envelope.hpp"

namespace models {

void WriteJSON(json::Writer& w, const Program& p) {
  w.BeginObject();
  w.Key("id").String(p.ID);
  w.Key("course").String(p.Course);
  w.Key("subject").String(p.Subject);
  w.Key("content").String(p.Content);
  w.Key("tag").RawCompact(p.Tag.Text());
  w.Key("status").String(p.Status);
  w.Key("publish_at").String(timeutil::FormatRFC3339(p.PublishAt));
  w.EndObject();
}

void WriteJSON(json::Writer& w, const ProgramListResponse& r) { WriteListEnvelope(w, r); }

std::array<json::Field, 6> Fields(ProgramRequest& r) {
  return {json::StringField("course", &r.Course),   json::StringField("subject", &r.Subject),
          json::StringField("content", &r.Content), json::DocumentField("tag", &r.Tag),
          json::StringField("status", &r.Status),   json::StringField("publish_at", &r.PublishAt)};
}

}  // namespace models
