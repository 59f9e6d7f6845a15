/*
 * Hands quizzes to the generic field helpers, so the rows of kQuizTable decide what is written,
 * bound and copied.
 */
#include "internal/models/quiz.hpp"

namespace models {

void WriteJSON(json::Writer& w, const Quiz& q) { WriteFields(w, q, kQuizTable); }

std::vector<json::Field> Fields(QuizRequest& r) { return RequestFields(r, kQuizTable); }

void Apply(Quiz& quiz, const QuizRequest& request) { CopyRequest(quiz, request, kQuizTable); }

}  // namespace models
