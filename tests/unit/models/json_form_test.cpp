/*
 * Pins the JSON that the models produce. ToJSON runs a record through models::WriteJSON into a
 * fresh writer, and the tests compare the resulting text, so member names, their order, omissions
 * and escaping are all fixed. The sample records also fill fields that must stay out of the
 * output, so a leaked one shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include "internal/models/program.hpp"
#include "internal/models/quiz.hpp"
#include "internal/models/token.hpp"
#include "internal/models/user.hpp"
#include "tests/unit/time/zone.hpp"

namespace {

// The call names models:: explicitly, so the overloads are looked up where this template is
// defined. The model headers must therefore be included above it.
template <class Record>
std::string ToJSON(const Record& r) {
  json::Writer w;
  models::WriteJSON(w, r);
  return w.Take();
}

// The angle brackets in the name exercise escaping. The password and creation time are set so that
// writing either would break the expected text.
models::User SampleUser() {
  models::User u;
  u.ID = "137c1683-2ad6-4201-b256-253828b61c49";
  u.Username = "user0";
  u.Name = "<홍길동>";
  u.Score = 9999;
  u.Password = "$2a$10$secrethash";
  u.CreatedAt = timeutil::Now();
  return u;
}

models::Program SampleProgram() {
  models::Program p;
  p.ID = "ef74c59a-c707-4162-a52b-455906c81ec1";
  p.Course = "코스 이름";
  p.Subject = "A & B";
  p.Content = "코스 설명";
  // Tags is a separate field from Tag and must not appear in the JSON. Tag itself is left for the
  // tests to set.
  p.Tags = "ignored";
  p.Status = "on";
  p.PublishAt = timeutil::DateUTC(2023, 11, 10);
  p.CreatedAt = timeutil::Now();
  return p;
}

TEST(ModelsJSON, UserHasItsFourMembersAndNoPassword) {
  EXPECT_EQ(
      ToJSON(SampleUser()),
      R"({"id":"137c1683-2ad6-4201-b256-253828b61c49","username":"user0","name":"\u003c홍길동\u003e",)"
      R"("score":9999})");
}

// ID and UserID are filled in but have no place in the expected text.
TEST(ModelsJSON, Token) {
  models::Token t;
  t.ID = "id";
  t.UserID = "user";
  t.Token = "a.b.c";
  t.RefreshToken = "d.e.f";
  t.Expires = 1702166400;
  t.RefreshExpires = 1707350400;
  EXPECT_EQ(
      ToJSON(t),
      R"({"token":"a.b.c","refreshToken":"d.e.f","expires":1702166400,"refreshExpires":1707350400})");
}

// Tag holds JSON text that is embedded as a value, not quoted as a string. Spaces outside its
// strings are dropped and angle brackets inside them are escaped, while no text and the text null
// both give null.
TEST(ModelsJSON, ProgramTagIsCompactedOrNull) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "null"},
      {"null", "null"},
      {R"([ "a",  "b" ])", R"(["a","b"])"},
      {R"({"k": "<v>"})", R"({"k":"\u003cv\u003e"})"},
  };
  for (const auto& [tag, want] : cases) {
    models::Program p = SampleProgram();
    p.Tag.text = tag;
    EXPECT_EQ(ToJSON(p), R"({"id":"ef74c59a-c707-4162-a52b-455906c81ec1","course":"코스 이름",)"
                         R"("subject":"A \u0026 B","content":"코스 설명","tag":)" +
                             want + R"(,"status":"on","publish_at":"2023-11-10T00:00:00Z"})");
  }
}

TEST(ModelsJSON, PublishAtFollowsTheLocalZoneOfAValueReadBack) {
  struct Case {
    const char* zone;
    std::string want;
  };
  for (const auto& [zone, want] :
       {Case{"UTC", "2023-11-10T00:00:00Z"}, Case{"Asia/Seoul", "2023-11-10T09:00:00+09:00"}}) {
    // The zone has to be in force before InLocal runs. Midnight UTC then reads 09:00 with +09:00
    // in Seoul, which is the same instant written differently.
    ScopedZone scoped(zone);
    models::Program p = SampleProgram();
    p.PublishAt = timeutil::InLocal(p.PublishAt);
    EXPECT_NE(ToJSON(p).find(R"("publish_at":")" + want + "\"}"), std::string::npos) << zone;
  }
}

TEST(ModelsJSON, Quiz) {
  models::Quiz q;
  q.ID = "1b066168-68c4-4b50-bc9a-b6c4fceaf378";
  q.ProgramID = "2036023a-fb56-4b6c-b3bb-c787c681ada6";
  q.Sequence = 5;
  q.QuizType = "choice";
  q.Question = "퀴즈 질문입니다.";
  // The line break belongs to the raw literal, so this also shows that compaction removes
  // newlines. Answer is left unset and must come out as null.
  q.Choice.text = R"([ "1",
    "2" ])";
  q.Hint = "퀴즈 힌트";
  q.Comment = "퀴즈 해설";
  EXPECT_EQ(
      ToJSON(q),
      R"({"id":"1b066168-68c4-4b50-bc9a-b6c4fceaf378","program_id":"2036023a-fb56-4b6c-b3bb-c787c681ada6",)"
      R"("sequence":5,"quiz_type":"choice","question":"퀴즈 질문입니다.","choice":["1","2"],)"
      R"("answer":null,"hint":"퀴즈 힌트","comment":"퀴즈 해설"})");
}

TEST(ModelsJSON, ListEnvelopes) {
  // An empty list must give [] rather than null, and the totals that are not set here must print
  // as 0.
  models::UserListResponse empty;
  empty.page = 1;
  empty.pageSize = 10;
  EXPECT_EQ(ToJSON(empty), R"({"data":[],"total":0,"page":1,"totalPage":0,"pageSize":10})");

  models::UserListResponse users;
  users.data = {SampleUser(), SampleUser()};
  users.data[1].ID = "second";
  users.total = 12;
  users.page = 2;
  users.totalPage = 2;
  users.pageSize = 10;
  const std::string user = ToJSON(SampleUser());
  std::string second = user;
  // The second user differs only in its id, so its expected JSON is the first one with the 36
  // characters of the UUID replaced.
  second.replace(second.find("137c1683-2ad6-4201-b256-253828b61c49"), 36, "second");
  EXPECT_EQ(ToJSON(users), R"({"data":[)" + user + "," + second +
                               R"(],"total":12,"page":2,"totalPage":2,"pageSize":10})");

  models::ProgramListResponse programs;
  programs.data = {SampleProgram()};
  // 999 records at 10 a page would need 100 pages, yet 99 is expected: the envelope prints the
  // numbers it was given and does not calculate them.
  programs.total = 999;
  programs.page = 1;
  programs.totalPage = 99;
  programs.pageSize = 10;
  EXPECT_EQ(ToJSON(programs), R"({"data":[)" + ToJSON(SampleProgram()) +
                                  R"(],"total":999,"page":1,"totalPage":99,"pageSize":10})");
}

}  // namespace
