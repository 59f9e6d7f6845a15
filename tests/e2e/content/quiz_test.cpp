// The quizzes of a program: listing in sequence, create, read and update.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/content/env.hpp"

namespace content {
namespace {

// Splices the arguments into the JSON as they are. `sequence` goes in without quotes, so "3"
// becomes the number 3, and the texts are not escaped, so a quote or backslash in them would break
// the body. The space in `["A", "B"]` matters: QuizCreate expects the array back as `["A","B"]`.
std::string QuizBody(const std::string& program_id, const std::string& sequence,
                     const std::string& question) {
  return R"({"program_id":")" + program_id + R"(","sequence":)" + sequence +
         R"(,"quiz_type":"choice","question":")" + question +
         R"(","choice":["A", "B"],"answer":[1],"hint":"a hint","comment":"why"})";
}

// Returns the new quiz's id, or an empty string once a failure is recorded. EXPECT is used because
// gtest's ASSERT macros need a function returning void, so a caller that depends on the id has to
// check it itself.
std::string CreateQuiz(const std::string& body) {
  auto res = Send("POST", "/quiz", body);
  EXPECT_EQ(res.status, 200) << res.body;
  return res.status == 200 ? Str(res.Json(), "id") : "";
}

TEST(QuizList, OrderedBySequenceWithNamedMemberOrder) {
  const std::string program = "quiz-list-program";  // no such program is needed
  // Sent as 3, 1, 2 so that neither insertion order (q3, q1, q2) nor its reverse (q2, q1, q3) can
  // pass for the sequence order q1, q2, q3.
  for (const char* seq : {"3", "1", "2"})
    CreateQuiz(QuizBody(program, seq, std::string("q") + seq));
  // Sequence 0 would put this quiz first and raise the total to 4 if the program filter were
  // ignored.
  CreateQuiz(QuizBody("another-program", "0", "elsewhere"));

  auto res = Get("/quiz?program_id=" + program);
  ASSERT_EQ(res.status, 200) << res.body;
  auto body = res.Json();
  // Comparing vectors checks the order of the member names as well as their presence.
  EXPECT_EQ(Members(body),
            (std::vector<std::string>{"data", "page", "pageSize", "total", "totalPage"}));
  EXPECT_EQ(DataMember(body, "question"), (std::vector<std::string>{"q1", "q2", "q3"}));
  EXPECT_EQ(body.at("total").as_int64(), 3);
  EXPECT_EQ(body.at("totalPage").as_int64(), 1);
  EXPECT_EQ(Members(body.at("data").at(0)),
            (std::vector<std::string>{"id", "program_id", "sequence", "quiz_type", "question",
                                      "choice", "answer", "hint", "comment"}));

  res = Get("/quiz?program_id=" + program + "&page=2&limit=2");
  ASSERT_EQ(res.status, 200) << res.body;
  // Pages of two split q1, q2, q3 into (q1, q2) and (q3), so page 2 holds q3 alone and three rows
  // make two pages.
  EXPECT_EQ(DataMember(res.Json(), "question"), std::vector<std::string>{"q3"});
  EXPECT_EQ(res.Json().at("totalPage").as_int64(), 2);

  // Without program_id: the quizzes of every program.
  res = Get("/quiz?limit=-1");
  ASSERT_EQ(res.status, 200) << res.body;
  // Compared with the table's own count because the total spans all programs, whatever quizzes
  // other tests have stored.
  EXPECT_EQ(std::to_string(res.Json().at("total").as_int64()),
            Scalar("SELECT count(*) FROM `quiz`"));
  // A limit of -1 lifts paging, so the data holds as many rows as the total.
  EXPECT_EQ(std::to_string(res.Json().at("data").as_array().size()),
            Scalar("SELECT count(*) FROM `quiz`"));

  res = Get("/quiz?program_id=no-such-program");
  ASSERT_EQ(res.status, 200) << res.body;
  // An empty result is still one page, and its data is `[]` rather than null.
  EXPECT_EQ(res.body, R"({"data":[],"page":1,"pageSize":10,"total":0,"totalPage":1})");
}

TEST(QuizCreate, StoresAsSentOrRefusesTheBody) {
  const struct {
    std::string name, body;
    int status;
    std::string expected;  // the whole answer on 200 (id spliced in), the error text on 400
  } cases[] = {
      {"documents compacted", QuizBody("qc-program", "5", "first?"), 200,
       R"("program_id":"qc-program","sequence":5,"quiz_type":"choice","question":"first?","choice":["A","B"],)"
       R"("answer":[1],"hint":"a hint","comment":"why"})"},
      {"absent members empty", R"({"program_id":"qc-program"})", 200,
       R"("program_id":"qc-program","sequence":0,"quiz_type":"","question":"","choice":null,"answer":null,)"
       R"("hint":"","comment":""})"},
      {"sequence as text", R"({"program_id":"qc-program","sequence":"5"})", 400,
       "json: cannot unmarshal string into field QuizRequest.sequence of type int64"},
      {"sequence as a fraction", R"({"program_id":"qc-program","sequence":5.5})", 400,
       "json: cannot unmarshal number 5.5 into field QuizRequest.sequence of type int64"},
      {"empty body", "", 400, "EOF"},
      {"array body", R"([{"program_id":"qc-program"}])", 400, "json: cannot unmarshal array..."},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Taken anew for each case, since the accepted bodies above add rows to this same program; a
    // refused body must leave the count as it was.
    const std::string before =
        Scalar("SELECT count(*) FROM `quiz` WHERE program_id = 'qc-program'");
    auto res = Send("POST", "/quiz", tc.body);
    ASSERT_EQ(res.status, tc.status) << res.body;
    if (tc.status != 200) {
      EXPECT_TRUE(TextMatches(Str(res.Json(), "error"), tc.expected)) << res.body;
      EXPECT_EQ(Scalar("SELECT count(*) FROM `quiz` WHERE program_id = 'qc-program'"), before);
      continue;
    }
    // The id is known only from the answer, so it is spliced in front of the expected text, which
    // starts at `program_id` and brings the closing brace.
    const std::string id = Str(res.Json(), "id");
    // The length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(res.body, R"({"id":")" + id + R"(",)" + tc.expected);
    // Reading the quiz back must give the very text that creation answered.
    EXPECT_EQ(Get("/quiz/" + id).body, res.body);
  }
}

TEST(QuizUpdate, OverwritesEveryMemberAndKeepsIdentity) {
  const std::string id = CreateQuiz(QuizBody("qu-program", "1", "before"));
  // Stops here because every later request and statement is built from the id.
  ASSERT_FALSE(id.empty());
  // Read by SQL because the API's quiz has no `created_at` member.
  const std::string created_at = Scalar("SELECT created_at FROM `quiz` WHERE id = " + Lit(id));
  const std::string original = Get("/quiz/" + id).body;

  // The quoted sequence is a type error, and the comparison with the earlier body shows that a
  // refused update changes nothing.
  auto res = Send("PUT", "/quiz/" + id, R"({"sequence":"2"})");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(Get("/quiz/" + id).body, original);

  // Moved to another program; the omitted hint and comment are cleared.
  res = Send(
      "PUT", "/quiz/" + id,
      R"({"program_id":"qu-other","sequence":7,"quiz_type":"ox","question":"after","choice":{"o": 1},)"
      R"("answer":true})");
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string expected =
      R"({"id":")" + id +
      R"(","program_id":"qu-other","sequence":7,"quiz_type":"ox","question":"after",)"
      R"("choice":{"o":1},"answer":true,"hint":"","comment":""})";
  EXPECT_EQ(res.body, expected);
  EXPECT_EQ(Get("/quiz/" + id).body, expected);
  EXPECT_EQ(Scalar("SELECT created_at FROM `quiz` WHERE id = " + Lit(id)), created_at);
  // Exactly one quiz under the new program, with the old id: the update moved the row and did not
  // add a second one.
  EXPECT_EQ(DataMember(Get("/quiz?program_id=qu-other").Json(), "id"),
            std::vector<std::string>{id});
}

TEST(QuizUnknownId, RecordNotFoundUnlessTheBodyFailsFirst) {
  // Well formed as a UUID but belonging to no quiz, so the lookup itself is what fails.
  const std::string missing = "/quiz/00000000-0000-4000-8000-000000000000";
  const struct {
    std::string method, body, error;
  } cases[] = {
      {"GET", "", "record not found"},
      {"PUT", R"({"question":"x"})", "record not found"},
      {"PUT", "{x", "invalid character 'x' looking for beginning of object key string"},
      {"PUT", R"({"sequence":"1"})",
       "json: cannot unmarshal string into field QuizRequest.sequence of type int64"},
  };
  // A readable body gets as far as the lookup and answers "record not found"; a malformed or
  // mistyped one is answered with its own error, so the body is parsed first. Both end in status
  // 400, not 404.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.body);
    auto res = Send(tc.method, missing, tc.body);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(Str(res.Json(), "error"), tc.error);
  }
}

}  // namespace
}  // namespace content
