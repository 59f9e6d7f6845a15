// Request bodies through the JSON binder into the quiz request (strings, an
// integer, two JSON documents) and into a record with every field kind. What
// binds is written back out with the service's writer, and that output must
// bind again to the same values (documents in their compacted form).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/models/quiz.hpp"
#include "platform/json/bind.hpp"
#include "platform/json/writer.hpp"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// A bound document written out and bound again holds the compacted text (an
// absent one is written as null, and a bound null is the text "null");
// compacting that once more changes nothing.
void CheckDocument(const json::Document& first, const json::Document& again) {
  if (first.Empty()) return Check(again.Text() == "null");
  std::string compact;
  json::AppendCompact(compact, first.Text());
  Check(again.Text() == compact);
  std::string twice;
  json::AppendCompact(twice, compact);
  Check(twice == compact);
}

struct Record {
  std::string name;
  int64_t count = 0;
  int32_t score = 0;
  json::Document tag;

  std::array<json::Field, 4> Fields() {
    return {json::StringField("name", &name), json::Int64Field("count", &count),
            json::Int32Field("score", &score), json::DocumentField("tag", &tag)};
  }
  std::string ToJSON() const {
    json::Writer w;
    w.BeginObject();
    w.Key("name").String(name);
    w.Key("count").Int(count);
    w.Key("score").Int(score);
    w.Key("tag").RawCompact(tag.Text());
    w.EndObject();
    return w.Take();
  }
};

std::string QuizJSON(const models::QuizRequest& r) {
  models::Quiz quiz;
  models::Apply(quiz, r);
  json::Writer w;
  models::WriteJSON(w, quiz);
  return w.Take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  models::QuizRequest quiz;
  if (json::Bind(body, "QuizRequest", models::Fields(quiz))) {
    models::QuizRequest again;
    Check(json::Bind(QuizJSON(quiz), "QuizRequest", models::Fields(again)).has_value());
    Check(again.ProgramID == quiz.ProgramID && again.Sequence == quiz.Sequence &&
          again.QuizType == quiz.QuizType && again.Question == quiz.Question &&
          again.Hint == quiz.Hint && again.Comment == quiz.Comment);
    CheckDocument(quiz.Choice, again.Choice);
    CheckDocument(quiz.Answer, again.Answer);
  }

  Record record;
  if (json::Bind(body, "Record", record.Fields())) {
    Record again;
    Check(json::Bind(record.ToJSON(), "Record", again.Fields()).has_value());
    Check(again.name == record.name && again.count == record.count && again.score == record.score);
    CheckDocument(record.tag, again.tag);
  }
  return 0;
}
