#include "internal/models/quiz.hpp"

namespace models {

void WriteJSON(json::Writer& w, const Quiz& q) {
  w.BeginObject();
  w.Key("id").String(q.ID);
  w.Key("program_id").String(q.ProgramID);
  w.Key("sequence").Int(q.Sequence);
  w.Key("quiz_type").String(q.QuizType);
  w.Key("question").String(q.Question);
  w.Key("choice").RawCompact(q.Choice.Text());
  w.Key("answer").RawCompact(q.Answer.Text());
  w.Key("hint").String(q.Hint);
  w.Key("comment").String(q.Comment);
  w.EndObject();
}

std::array<json::Field, 8> Fields(QuizRequest& r) {
  return {json::StringField("program_id", &r.ProgramID),
          json::Int64Field("sequence", &r.Sequence),
          json::StringField("quiz_type", &r.QuizType),
          json::StringField("question", &r.Question),
          json::DocumentField("choice", &r.Choice),
          json::DocumentField("answer", &r.Answer),
          json::StringField("hint", &r.Hint),
          json::StringField("comment", &r.Comment)};
}

}  // namespace models
