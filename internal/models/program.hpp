#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "internal/models/envelope.hpp"
#include "internal/models/fields.hpp"

namespace models {

// The members a client sets that the record keeps as sent.
struct ProgramContent {
  std::string Course;
  std::string Subject;
  std::string Content;
  json::Document Tag;
  std::string Status;
};

// A course of the catalogue; table `program`.
// JSON: id, course, subject, content, tag, status, publish_at.
struct Program : ProgramContent {
  std::string ID;
  std::string Tags;  // exact text of Tag, for LIKE searches; not in JSON
  timeutil::Time PublishAt;
  timeutil::Time UpdatedAt;
  timeutil::Time CreatedAt;
};

void WriteJSON(json::Writer& w, const Program& p);

struct ProgramRequest : ProgramContent {
  std::string PublishAt;  // a date text
};

// `tags` mirrors the exact text of `tag` for the catalogue search; the
// request's publish_at is a date text that the controller parses.
inline constexpr Table<Program, ProgramRequest, 10> kProgramTable{
    "program",
    {{
        {"id", "id", &Program::ID, SqlType::Varchar, 255, kPrimary},
        {"course", "course", &Program::Course, SqlType::Varchar, 40, kIndexed,
         &ProgramRequest::Course},
        {"subject", "subject", &Program::Subject, SqlType::Varchar, 255, kIndexed,
         &ProgramRequest::Subject},
        {"content", "content", &Program::Content, SqlType::Varchar, 512, 0,
         &ProgramRequest::Content},
        {"tag", "tag", &Program::Tag, SqlType::Json, 0, 0, &ProgramRequest::Tag},
        {"tags", "tags", &Program::Tags, SqlType::Varchar, 191, kIndexed | kNotInJson},
        {"status", "status", &Program::Status, SqlType::Varchar, 10, kIndexed,
         &ProgramRequest::Status},
        {"publish_at", "publish_at", &Program::PublishAt, SqlType::Time, 0, kIndexed | kConverted,
         &ProgramRequest::PublishAt},
        {"updated_at", "updated_at", &Program::UpdatedAt, SqlType::Time, 0, kIndexed | kNotInJson},
        {"created_at", "created_at", &Program::CreatedAt, SqlType::Time, 0, kIndexed | kNotInJson},
    }},
};

// The JSON members of the request, bound to its fields, in field order.
std::vector<json::Field> Fields(ProgramRequest& r);
// Every request member overwrites its field, so an absent member clears it;
// `tags` takes the text of `tag` and publish_at the parsed date.
void Apply(Program& program, const ProgramRequest& request, const timeutil::Time& publish_at);

using ProgramListResponse = ListResponse<Program>;

}  // namespace models
