/*
 * Serves the quizzes over HTTP, optionally narrowed to one program when listing. List goes through
 * ServeList, which collects the page's rows first and then has QuizListJSON write them with the
 * paging figures. Create and Update bind the body, apply it to a new or loaded quiz, and answer
 * with the record the service returns. The first failing step writes the error answer and ends the
 * handler.
 */
#include "internal/controllers/quiz.hpp"

#include <string>
#include <utility>

#include "internal/controllers/answer.hpp"
#include "internal/controllers/paging.hpp"
#include "internal/models/quiz.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/json/writer.hpp"
#include "platform/time/time.hpp"
#include "platform/web/bind.hpp"

namespace controllers {
namespace {

// The quiz list has no envelope record: a plain object whose members are in
// the byte order of their names.
std::string QuizListJSON(const std::vector<models::Quiz>& rows, int64_t total, const Paging& p) {
  json::Writer w;
  // The calls below fix the member order: data, page, pageSize, total, totalPage. A new member has
  // to be put at its sorted place by hand.
  w.BeginObject().Key("data").BeginArray();
  for (const auto& quiz : rows) WriteJSON(w, quiz);
  w.EndArray();
  w.Key("page").Int(p.page);
  w.Key("pageSize").Int(p.limit);
  w.Key("total").Int(total);
  // The division relies on ReadPaging having refused a limit of 0. With 25 rows at limit 10 the
  // member is 3.
  w.Key("totalPage").Int(TotalPages(total, p.limit));
  w.EndObject();
  return w.Take();
}

class quizController final : public QuizController {
 public:
  explicit quizController(std::shared_ptr<services::QuizService> service)
      : service_(std::move(service)) {}

  void List(web::Context& c) override {
    const std::string program_id = c.DefaultQuery("program_id", "");
    // The count query runs only after the page query succeeded, and both get the same program_id
    // so that total matches the rows listed.
    ServeList(
        c, [&](const Paging& p) { return service_->List(program_id, p.page, p.limit); },
        [&] { return service_->Total(program_id); },
        [](std::vector<models::Quiz> rows, int64_t total, const Paging& p) {
          return QuizListJSON(rows, total, p);
        });
  }

  void Find(web::Context& c) override {
    auto quiz = service_->Find(std::string(c.Param("id")));
    if (!quiz) return AnswerError(c, quiz.error());
    c.JSON(200, ToJSON(*quiz));
  }

  void Create(web::Context& c) override {
    models::QuizRequest request;
    if (auto bound = web::ShouldBindJSON(c, "QuizRequest", models::Fields(request)); !bound) {
      return AnswerError(c, bound.error());
    }
    models::Quiz quiz;
    // The id is made here and not taken from the client, so it is known before the service is
    // called.
    quiz.ID = crypto::NewUUID();
    models::Apply(quiz, request);
    quiz.UpdatedAt = timeutil::Now();
    quiz.CreatedAt = timeutil::Now();
    auto created = service_->Create(std::move(quiz));
    if (!created) return AnswerError(c, created.error());
    c.JSON(200, ToJSON(*created));
  }

  // The body is decoded before the look-up, so a malformed body wins over an unknown id.
  void Update(web::Context& c) override {
    const std::string id(c.Param("id"));
    models::QuizRequest request;
    if (auto bound = web::ShouldBindJSON(c, "QuizRequest", models::Fields(request)); !bound) {
      return AnswerError(c, bound.error());
    }
    auto quiz = service_->Find(id);
    if (!quiz) return AnswerError(c, quiz.error());
    // Applied to the loaded quiz and not to a blank one, so fields outside the request survive the
    // update.
    models::Apply(*quiz, request);
    quiz->UpdatedAt = timeutil::Now();
    // The quiz is moved away here; the answer has to be built from the service's result.
    auto updated = service_->Update(std::move(*quiz));
    if (!updated) return AnswerError(c, updated.error());
    c.JSON(200, ToJSON(*updated));
  }

 private:
  std::shared_ptr<services::QuizService> service_;
};

}  // namespace

std::shared_ptr<QuizController> NewQuizController(std::shared_ptr<services::QuizService> service) {
  return std::make_shared<quizController>(std::move(service));
}

}  // namespace controllers
