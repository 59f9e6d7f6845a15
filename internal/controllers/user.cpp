/*
 * Serves the account search and the caller's own account over HTTP. List streams matching users
 * through ServePage as they are read, whereas Find compares the path id with the subject stored in
 * the request context before it asks the service. Find therefore needs an earlier step to have set
 * "sub".
 */
#include "internal/controllers/user.hpp"

#include <string>
#include <utility>

#include "internal/controllers/answer.hpp"
#include "internal/controllers/page_answer.hpp"
#include "internal/controllers/paging.hpp"
#include "platform/console/console.hpp"

namespace controllers {
namespace {

class userController final : public UserController {
 public:
  explicit userController(std::shared_ptr<services::UserService> service)
      : service_(std::move(service)) {}

  void List(web::Context& c) override {
    const std::string q = c.DefaultQuery("q", "");
    ServePage(
        c,
        [&](const Paging& p, PageAnswer& answer) {
          // Each record goes straight into the answer's text, and Add's result is returned so that
          // a budget refusal reaches ListEach.
          return service_->ListEach(q, p.page, p.limit,
                                    [&](models::User record) { return answer.Add(record); });
        },
        [&] { return service_->Total(q); });
  }

  // Only the caller's own account: the path id must equal the token's subject
  // byte for byte, otherwise the database is not consulted.
  void Find(web::Context& c) override {
    const std::string id(c.Param("id"));
    // Without a subject the comparison uses empty text, which no non-empty id equals.
    const std::string sub(c.Get("sub").value_or(""));
    console::Trace("id", id);
    console::Trace("user_id", sub);
    // The refusal is the same whether or not the other account exists.
    if (id != sub) {
      BadRequest(c, "Wrong user");
      return;
    }
    auto user = service_->Find(id);
    if (!user) {
      AnswerError(c, user.error());
      return;
    }
    c.JSON(200, ToJSON(*user));
  }

 private:
  std::shared_ptr<services::UserService> service_;
};

}  // namespace

std::shared_ptr<UserController> NewUserController(std::shared_ptr<services::UserService> service) {
  return std::make_shared<userController>(std::move(service));
}

}  // namespace controllers
