/*
 * Translates between HTTP requests and the program service. Listing streams records through
 * ServePage into the answer's text, while the other handlers answer with one record as JSON.
 * Create and Update both bind the body, parse its date and apply the request to a record before
 * the service stores it. Each failing step writes its error answer and ends the handler, so the
 * order of the steps decides which error a client sees.
 */
#include "internal/controllers/program.hpp"

#include <string>
#include <utility>

#include "internal/controllers/answer.hpp"
#include "internal/controllers/page_answer.hpp"
#include "internal/controllers/paging.hpp"
#include "internal/models/program.hpp"
#include "platform/console/console.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/time/time.hpp"
#include "platform/web/bind.hpp"

namespace controllers {
namespace {

class programController final : public ProgramController {
 public:
  explicit programController(std::shared_ptr<services::ProgramService> service)
      : service_(std::move(service)) {}

  void List(web::Context& c) override {
    const std::string tag = c.DefaultQuery("tag", "");
    const std::string q = c.DefaultQuery("q", "");
    // Both lambdas hold the filters by reference, which works because ServePage runs them before
    // it returns. They must use the same q and tag, or the total would describe another selection
    // than the rows.
    ServePage(
        c,
        [&](const Paging& p, PageAnswer& answer) {
          return service_->ListEach(q, tag, p.page, p.limit,
                                    [&](models::Program record) { return answer.Add(record); });
        },
        [&] { return service_->Total(q, tag); });
  }

  void Find(web::Context& c) override {
    auto program = service_->Find(std::string(c.Param("id")));
    if (!program) return AnswerError(c, program.error());
    c.JSON(200, ToJSON(*program));
  }

  void Create(web::Context& c) override {
    models::ProgramRequest request;
    if (auto bound = web::ShouldBindJSON(c, "ProgramRequest", models::Fields(request)); !bound) {
      return AnswerError(c, bound.error());
    }
    // Parsed before the record is built, so a bad date ends the request with nothing created.
    auto publish_at = timeutil::ParseDate(request.PublishAt);
    if (!publish_at) return AnswerError(c, publish_at.error());

    models::Program program;
    program.ID = crypto::NewUUID();
    models::Apply(program, request, *publish_at);
    // The two times come from separate clock readings and may differ slightly, so their equality
    // can't be relied on to mark an unchanged program.
    program.CreatedAt = timeutil::Now();
    program.UpdatedAt = timeutil::Now();
    console::Trace("publish_at", timeutil::FormatLong(program.PublishAt));

    auto created = service_->Create(std::move(program));
    if (!created) return AnswerError(c, created.error());
    c.JSON(200, ToJSON(*created));
  }

  // The body is decoded before the look-up, so a malformed body wins over an
  // unknown id; a bad date discards the loaded program and stores nothing.
  void Update(web::Context& c) override {
    const std::string id(c.Param("id"));
    models::ProgramRequest request;
    if (auto bound = web::ShouldBindJSON(c, "ProgramRequest", models::Fields(request)); !bound) {
      return AnswerError(c, bound.error());
    }
    auto program = service_->Find(id);
    if (!program) return AnswerError(c, program.error());
    // Coming after the look-up, a bad date is reported only for an id that exists.
    auto publish_at = timeutil::ParseDate(request.PublishAt);
    if (!publish_at) return AnswerError(c, publish_at.error());

    // The request is laid over the loaded record, so whatever Apply leaves alone keeps its stored
    // value.
    models::Apply(*program, request, *publish_at);
    program->UpdatedAt = timeutil::Now();
    auto updated = service_->Update(std::move(*program));
    if (!updated) return AnswerError(c, updated.error());
    c.JSON(200, ToJSON(*updated));
  }

 private:
  std::shared_ptr<services::ProgramService> service_;
};

}  // namespace

std::shared_ptr<ProgramController> NewProgramController(
    std::shared_ptr<services::ProgramService> service) {
  return std::make_shared<programController>(std::move(service));
}

}  // namespace controllers
