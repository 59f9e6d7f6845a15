// The two body-binding forms and what each leaves in the answer.
#include "platform/json/bind.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/web/bind.hpp"
#include "platform/web/engine.hpp"
#include "platform/web/wire.hpp"
#include "tests/unit/web/request.hpp"

namespace {

// Fields hands out pointers into this object, so the list it returns must not be used after the
// Login is gone.
struct Login {
  std::string username, password;
  std::vector<json::Field> Fields() {
    return {json::StringField("username", &username), json::StringField("password", &password)};
  }
};

// In order: no text, an object cut short, an array in place of an object, a number where a string
// is wanted, and text that is not JSON.
const char* const kBadBodies[] = {"", "{", "[1]", R"({"username":1})", "nope"};

// The login handler's shape: the early-committing form, then its own body.
web::Response ServeEarly(std::string body, std::vector<std::string>* bind_errors,
                         std::vector<std::string>* errors) {
  web::Engine engine;
  engine.POST("/auth/login", {[&](web::Context& c) {
                Login login;
                auto fields = login.Fields();
                // When this returns false the 400 is already committed and the chain aborted. The
                // JSON call below can then only add its body; its Content-Type comes too late.
                if (!web::BindJSON(c, "LoginRequest", fields)) {
                  *bind_errors = c.Errors(web::ErrorType::Bind);
                  *errors = c.Errors();
                  EXPECT_TRUE(c.IsAborted());
                  c.JSON(400, R"({"error":"bad request"})");
                  return;
                }
                // After a good body nothing is committed, so the handler still chooses the status
                // and headers.
                EXPECT_FALSE(c.res.Committed());
                c.JSON(200, R"({"user":")" + login.username + "\"}");
              }});
  auto request = webtest::MakeRequest("POST", "/auth/login", {}, std::move(body));
  return engine.Serve(request);
}

TEST(BindTest, EarlyFormCommitsA400WithoutContentType) {
  for (const char* body : kBadBodies) {
    SCOPED_TRACE(body);
    Login expected_target;
    auto fields = expected_target.Fields();
    // Decoding the same body directly yields the message to expect, so the decoder's wording is
    // not repeated here. The type name has to match the one ServeEarly passes for the two messages
    // to be comparable.
    auto decoded = json::Bind(body, "LoginRequest", fields);
    ASSERT_FALSE(decoded);

    std::vector<std::string> bind_errors, errors;
    web::Response r = ServeEarly(body, &bind_errors, &errors);
    EXPECT_EQ(r.CommittedStatus(), 400);
    EXPECT_FALSE(r.CommittedHeaders().Has("Content-Type"));
    EXPECT_EQ(r.Body(), R"({"error":"bad request"})");
    EXPECT_EQ(bind_errors, std::vector<std::string>{decoded.error().message});
    EXPECT_TRUE(errors.empty());  // bind errors stay out of the access log
    // On the wire the answer is labelled from its body.
    std::string wire = web::SerializeResponse(r, {.date = "d"});
    EXPECT_NE(wire.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  }
}

TEST(BindTest, EarlyFormLeavesAGoodBodyToTheHandler) {
  std::vector<std::string> bind_errors, errors;
  // Field names match without regard to case, and text after the closing brace is ignored, so
  // USERNAME fills username and the trailing word causes no error.
  web::Response r =
      ServeEarly(R"({"USERNAME":"kim","password":"pw"} trailing)", &bind_errors, &errors);
  EXPECT_EQ(r.CommittedStatus(), 200);
  EXPECT_EQ(r.CommittedHeaders().Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.Body(), R"({"user":"kim"})");
}

TEST(BindTest, NonAbortingFormReturnsTheDecoderErrorAndWritesNothing) {
  for (const char* body : kBadBodies) {
    SCOPED_TRACE(body);
    auto request = webtest::MakeRequest("POST", "/program", {}, body);
    web::Response response;
    // Built by hand without an engine, so a commit, an abort or a recorded error could only come
    // from ShouldBindJSON.
    web::Context c(request, response);
    // Two targets, so that neither decode writes into the fields of the other.
    Login login, reference;
    auto fields = login.Fields();
    auto reference_fields = reference.Fields();
    auto bound = web::ShouldBindJSON(c, "ProgramRequest", fields);
    auto expected = json::Bind(body, "ProgramRequest", reference_fields);
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().message, expected.error().message);
    // Unlike the early form, this one leaves the answer, the chain and the error list as they
    // were; reporting the error is up to the caller.
    EXPECT_FALSE(response.Committed());
    EXPECT_FALSE(c.IsAborted());
    EXPECT_TRUE(c.Errors(web::ErrorType::Bind).empty());
  }
}

}  // namespace
