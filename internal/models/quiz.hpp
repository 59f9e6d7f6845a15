#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "internal/models/fields.hpp"

namespace models {

// The members a client sets; the record keeps them as sent.
struct QuizRequest {
  std::string ProgramID;
  int64_t Sequence = 0;
  std::string QuizType;
  std::string Question;
  json::Document Choice;
  json::Document Answer;
  std::string Hint;
  std::string Comment;
};

// One question of a program; table `quiz`.
// JSON: id, program_id, sequence, quiz_type, question, choice, answer, hint, comment.
struct Quiz : QuizRequest {
  std::string ID;
  timeutil::Time UpdatedAt;
  timeutil::Time CreatedAt;
};

void WriteJSON(json::Writer& w, const Quiz& q);

inline constexpr Table<Quiz, QuizRequest, 11> kQuizTable{
    "quiz",
    {{
        {"id", "id", &Quiz::ID, SqlType::Varchar, 255, kPrimary},
        {"program_id", "program_id", &Quiz::ProgramID, SqlType::Varchar, 255, kIndexed,
         &QuizRequest::ProgramID},
        {"sequence", "sequence", &Quiz::Sequence, SqlType::BigInt, 0, kIndexed,
         &QuizRequest::Sequence},
        {"quiz_type", "quiz_type", &Quiz::QuizType, SqlType::Varchar, 10, kIndexed,
         &QuizRequest::QuizType},
        {"question", "question", &Quiz::Question, SqlType::Varchar, 512, 0, &QuizRequest::Question},
        {"choice", "choice", &Quiz::Choice, SqlType::Json, 0, 0, &QuizRequest::Choice},
        {"answer", "answer", &Quiz::Answer, SqlType::Json, 0, 0, &QuizRequest::Answer},
        {"hint", "hint", &Quiz::Hint, SqlType::Varchar, 1024, 0, &QuizRequest::Hint},
        {"comment", "comment", &Quiz::Comment, SqlType::Varchar, 1024, 0, &QuizRequest::Comment},
        {"updated_at", "updated_at", &Quiz::UpdatedAt, SqlType::Time, 0, kIndexed | kNotInJson},
        {"created_at", "created_at", &Quiz::CreatedAt, SqlType::Time, 0, kIndexed | kNotInJson},
    }},
};

// The JSON members of the request, bound to its fields, in field order.
std::vector<json::Field> Fields(QuizRequest& r);
// Every request member overwrites its field; nothing is validated.
void Apply(Quiz& quiz, const QuizRequest& request);

}  // namespace models
