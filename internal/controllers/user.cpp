#include "internal/controllers/user.hpp"

#include <string>
#include <utility>

#include "internal/controllers/answer.hpp"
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
    ServeList(
        c, [&](const Paging& p) { return service_->List(q, p.page, p.limit); },
        [&] { return service_->Total(q); },
        [](std::vector<models::User> rows, int64_t total, const Paging& p) {
          return ToJSON(MakeEnvelope<models::UserListResponse>(std::move(rows), total, p));
        });
  }

  // Only the caller's own account: the path id must equal the token's subject
  // byte for byte, otherwise the database is not consulted.
  void Find(web::Context& c) override {
    const std::string id(c.Param("id"));
    const std::string sub(c.Get("sub").value_or(""));
    console::Trace("id", id);
    console::Trace("user_id", sub);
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
