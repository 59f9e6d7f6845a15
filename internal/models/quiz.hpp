#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/json/bind.hpp"
#include "platform/json/document.hpp"
#include "platform/json/writer.hpp"
#include "platform/time/time.hpp"

namespace models {

// One question of a program; table `quiz`.
// JSON: id, program_id, sequence, quiz_type, question, choice, answer, hint, comment.
struct Quiz {
  std::string ID;
  std::string ProgramID;
  int64_t Sequence = 0;
  std::string QuizType;
  std::string Question;
  json::Document Choice;
  json::Document Answer;
  std::string Hint;
  std::string Comment;
  timeutil::Time UpdatedAt;
  timeutil::Time CreatedAt;
};

void WriteJSON(json::Writer& w, const Quiz& q);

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

// The JSON members of the request, bound to its fields, in field order.
std::array<json::Field, 8> Fields(QuizRequest& r);

}  // namespace models
