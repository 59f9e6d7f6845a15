/*
 * Checks how JSON request bodies are bound to records. models::Fields describes the fields of a
 * record, json::Bind fills them from the text, and the record name given to Bind turns up in the
 * error message when a value has the wrong type.
 */
#include <gtest/gtest.h>

#include "internal/models/auth.hpp"
#include "internal/models/program.hpp"
#include "internal/models/quiz.hpp"

namespace {

TEST(ModelsRequest, AuthRecordsBindTheirMembers) {
  models::RegisterRequest reg;
  // The member extra has no field in the record and is ignored without an error.
  ASSERT_TRUE(json::Bind(R"({"name":"N","userName":"u","password":"p","extra":1})",
                         "RegisterRequest", models::Fields(reg)));
  EXPECT_EQ(reg.Name, "N");
  EXPECT_EQ(reg.Username, "u");
  EXPECT_EQ(reg.Password, "p");

  models::LoginRequest login;
  auto failed = json::Bind(R"({"username":5})", "LoginRequest", models::Fields(login));
  ASSERT_FALSE(failed);
  // The message names the JSON type found, the record and field, and the type wanted, so this
  // whole text is part of the contract.
  EXPECT_EQ(failed.error().message,
            "json: cannot unmarshal number into field LoginRequest.username of type string");

  models::RefreshTokenRequest refresh;
  ASSERT_TRUE(
      json::Bind(R"({"refresh_token":"r.t.x"})", "RefreshTokenRequest", models::Fields(refresh)));
  EXPECT_EQ(refresh.RefreshToken, "r.t.x");
}

// The tag keeps its text as received, including the double space; compaction happens only when a
// model is written. The publish date is likewise still the text from the body after binding.
TEST(ModelsRequest, ProgramKeepsTheTagTextExactly) {
  models::ProgramRequest p;
  ASSERT_TRUE(json::Bind(
      R"({"course":"c","subject":"s","content":"x","tag":[ "a",  "b" ],"status":"on","publish_at":"2023-11-10"})",
      "ProgramRequest", models::Fields(p)));
  EXPECT_EQ(p.Course, "c");
  EXPECT_EQ(p.Subject, "s");
  EXPECT_EQ(p.Content, "x");
  EXPECT_EQ(p.Tag.Text(), R"([ "a",  "b" ])");
  EXPECT_EQ(p.Status, "on");
  EXPECT_EQ(p.PublishAt, "2023-11-10");

  models::ProgramRequest untagged;
  // Binding does not demand absent members: a body with only a course succeeds and leaves the tag
  // empty.
  ASSERT_TRUE(json::Bind(R"({"course":"c"})", "ProgramRequest", models::Fields(untagged)));
  EXPECT_TRUE(untagged.Tag.Empty());
}

TEST(ModelsRequest, QuizBindsAllMembers) {
  models::QuizRequest q;
  // The key Program_ID is written in mixed case and still reaches ProgramID. The choice and answer
  // keep their inner spaces.
  ASSERT_TRUE(json::Bind(R"({"Program_ID":"p","sequence":3,"quiz_type":"choice","question":"q",)"
                         R"("choice":[1, 2],"answer":{"a": 1},"hint":"h","comment":"c"})",
                         "QuizRequest", models::Fields(q)));
  EXPECT_EQ(q.ProgramID, "p");
  EXPECT_EQ(q.Sequence, 3);
  EXPECT_EQ(q.QuizType, "choice");
  EXPECT_EQ(q.Question, "q");
  EXPECT_EQ(q.Choice.Text(), "[1, 2]");
  EXPECT_EQ(q.Answer.Text(), R"({"a": 1})");
  EXPECT_EQ(q.Hint, "h");
  EXPECT_EQ(q.Comment, "c");

  models::QuizRequest bad;
  // A fraction does not fit an integer field and is refused, not truncated to 5. Here the message
  // quotes the number itself.
  auto failed = json::Bind(R"({"sequence":5.5})", "QuizRequest", models::Fields(bad));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "json: cannot unmarshal number 5.5 into field QuizRequest.sequence of type int64");
}

}  // namespace
