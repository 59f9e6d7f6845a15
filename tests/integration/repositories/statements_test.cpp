// The exact statement texts and trace lines the repositories produce.
#include <gmock/gmock.h>

#include "tests/integration/repositories/fixture.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Sent() hands over the statements recorded since its last call, as the back-to-back checks below
// show. Each expectation therefore lists only the calls made after the previous check, and a test
// that skips a check would see those statements turn up in the next one. Only texts with their ?
// placeholders are compared, not the bound values.
class Statements : public repotest::RepositoryTest {};

// Sets nothing but the ID and leaves the other fields at their defaults. That is enough for
// updates of an absent row, which fail at the lookup before any field is written.
template <class Record>
Record WithId(std::string id) {
  Record r;
  r.ID = std::move(id);
  return r;
}

// The offset is (page - 1) * limit and is written only when positive: page 3 with limit 10 gives
// OFFSET 20, page 1 gives 0 and page 0 gives -10, so neither has the clause. A limit of 0 is still
// sent as LIMIT 0, while -1 drops the clause. A non-empty q takes precedence over the tag, so the
// math/ko case filters by q alone.
TEST_F(Statements, ProgramListChoosesItsFilterAndPages) {
  struct Case {
    std::string q, tag;
    int64_t page, limit;
    // The trace is the whole printed text, and its second line shows which branch was taken: the q
    // filter, the tag filter or the plain query.
    std::string sql, trace;
  };
  const Case cases[] = {
      {"math", "", 2, 10,
       "SELECT * FROM `program` WHERE subject LIKE ? OR course LIKE ? OR tags LIKE ? ORDER BY created_at DESC LIMIT 10 "
       "OFFSET 10",
       "q math\n 1 q math\n"},
      {"math", "ko", 1, 10,
       "SELECT * FROM `program` WHERE subject LIKE ? OR course LIKE ? OR tags LIKE ? ORDER BY created_at DESC LIMIT 10",
       "q math\n 1 q math\n"},
      {"", "ko", 3, 10, "SELECT * FROM `program` WHERE tags LIKE ? ORDER BY created_at DESC LIMIT 10 OFFSET 20",
       "q \n tag ko\n"},
      {"", "", 0, 10, "SELECT * FROM `program` ORDER BY created_at DESC LIMIT 10", "q \n query\n"},
      {"", "", 4, 0, "SELECT * FROM `program` ORDER BY created_at DESC LIMIT 0", "q \n query\n"},
      {"", "", 1, -1, "SELECT * FROM `program` ORDER BY created_at DESC", "q \n query\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    dbtest::CaptureStdout capture;
    auto list = programs_->List(c.q, c.tag, c.page, c.limit);
    EXPECT_EQ(support::WithoutSlowEntries(capture.Finish()), c.trace);
    ASSERT_TRUE(list.has_value()) << list.error().message;
    EXPECT_THAT(Sent(), ElementsAre(c.sql));
  }
}

// The filter decides the order as well: users matched by a search come by name and unfiltered ones
// newest first, while quizzes are in sequence within one program and have no ORDER BY without one.
// Page 2 with limit 10 gives OFFSET 10 with or without a filter.
TEST_F(Statements, ListsOfUsersAndQuizzes) {
  struct Case {
    std::function<bool()> run;
    std::string sql, trace;
  };
  // These lambdas capture nothing and still name the repositories, which compiles only while the
  // fixture keeps them in static storage. Turning them into ordinary members would require
  // capturing this.
  const Case cases[] = {
      {[] { return users_->List("kim", 2, 10).has_value(); },
       "SELECT * FROM `user` WHERE name LIKE ? OR username LIKE ? ORDER BY name ASC LIMIT 10 OFFSET 10", "q kim\n"},
      {[] { return users_->List("", 1, 10).has_value(); }, "SELECT * FROM `user` ORDER BY created_at DESC LIMIT 10",
       "q \n query\n"},
      {[] { return quizzes_->List("p1", 2, 10).has_value(); },
       "SELECT * FROM `quiz` WHERE program_id = ? ORDER BY sequence ASC LIMIT 10 OFFSET 10", "program_id p1\n"},
      {[] { return quizzes_->List("", 2, 10).has_value(); }, "SELECT * FROM `quiz` LIMIT 10 OFFSET 10",
       "program_id none\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    dbtest::CaptureStdout capture;
    EXPECT_TRUE(c.run());
    EXPECT_EQ(support::WithoutSlowEntries(capture.Finish()), c.trace);
    EXPECT_THAT(Sent(), ElementsAre(c.sql));
  }
}

// A total has to count the rows its list pages through, so it picks the same WHERE clause, again
// with q winning over the tag ("m" and "t" count by q only). Ordering and paging clauses are
// absent because they do not belong to a count.
TEST_F(Statements, Totals) {
  struct Case {
    std::function<bool()> run;
    std::string sql;
  };
  const Case cases[] = {
      {[] { return programs_->Total("m", "t").has_value(); },
       "SELECT count(*) FROM `program` WHERE subject LIKE ? OR course LIKE ? OR tags LIKE ?"},
      {[] { return programs_->Total("", "t").has_value(); }, "SELECT count(*) FROM `program` WHERE tags LIKE ?"},
      {[] { return programs_->Total("", "").has_value(); }, "SELECT count(*) FROM `program`"},
      {[] { return users_->Total("k").has_value(); },
       "SELECT count(*) FROM `user` WHERE name LIKE ? OR username LIKE ?"},
      {[] { return users_->Total("").has_value(); }, "SELECT count(*) FROM `user`"},
      {[] { return quizzes_->Total("p").has_value(); }, "SELECT count(*) FROM `quiz` WHERE program_id = ?"},
      {[] { return quizzes_->Total("").has_value(); }, "SELECT count(*) FROM `quiz`"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.run()) << c.sql;
    EXPECT_THAT(Sent(), ElementsAre(c.sql));
  }
}

// Page 0 with limit -1 gives (0 - 1) * -1 = 1, a positive offset, while the negative limit drops
// the LIMIT clause. The statement is still sent, and the server's refusal comes back as the list's
// error.
TEST_F(Statements, OffsetWithoutLimitIsTheServersSyntaxError) {
  dbtest::CaptureStdout quiet;
  auto list = programs_->List("", "", 0, -1);
  ASSERT_FALSE(list.has_value());
  // Only the start is matched, because the server goes on with text that depends on its version
  // and on the statement.
  EXPECT_THAT(list.error().message, StartsWith("Error 1064 (42000): You have an error in your SQL syntax"));
  EXPECT_THAT(Sent(), ElementsAre("SELECT * FROM `program` ORDER BY created_at DESC OFFSET 1"));
}

// Each call overflows the offset at a different point: INT64_MIN - 1 in the subtraction,
// (INT64_MAX - 1) * 10 in the product through the page, and 2 * INT64_MAX in the product through
// the limit. The error has to come before any statement, which the empty list at the end confirms.
TEST_F(Statements, OffsetOverflowSendsNothing) {
  dbtest::CaptureStdout quiet;
  auto programs = programs_->List("", "", INT64_MIN, 10);
  auto users = users_->List("", INT64_MAX, 10);
  auto quizzes = quizzes_->List("", 3, INT64_MAX);
  for (const core::Error& e : {programs.error(), users.error(), quizzes.error()})
    EXPECT_EQ(e.message, "value out of range");
  EXPECT_THAT(Sent(), ElementsAre());
}

// Create goes straight to its INSERT, while Update and Delete first select the row by id, so three
// calls on a user make five statements. The order of calls matters: the later ones need the row
// that Create wrote, and Delete must come last.
TEST_F(Statements, WritesOfEveryRecord) {
  models::User user;
  user.ID = "u1";
  user.Username = "user0";
  user.Password = "hash";
  ASSERT_TRUE(users_->Create(user).has_value());
  ASSERT_TRUE(users_->Update(user).has_value());
  ASSERT_TRUE(users_->Delete("u1").has_value());
  EXPECT_THAT(Sent(),
              ElementsAre("INSERT INTO `user` (`id`,`username`,`name`,`score`,`password`,`updated_at`,`created_at`) "
                          "VALUES (?,?,?,?,?,?,?)",
                          "SELECT * FROM `user` WHERE id=? ORDER BY `user`.`id` LIMIT 1",
                          "UPDATE `user` SET `id`=?,`username`=?,`name`=?,`score`=?,`password`=?,`updated_at`=?,"
                          "`created_at`=? WHERE `id` = ?",
                          "SELECT * FROM `user` WHERE id=? ORDER BY `user`.`id` LIMIT 1",
                          "DELETE FROM `user` WHERE `user`.`id` = ?"));

  models::Token token;
  token.ID = "t1";
  token.UserID = "u1";
  ASSERT_TRUE(tokens_->Create(token).has_value());
  // Looks the token up by owner and refresh token together, and has to run while the created row
  // is still there.
  ASSERT_TRUE(tokens_->FindByRefreshToken("u1", "").has_value());
  // Unlike the other records, a token's UPDATE leaves out created_at, so the creation time stored
  // by the INSERT stays as it was.
  ASSERT_TRUE(tokens_->Update(token).has_value());
  ASSERT_TRUE(tokens_->Delete("t1").has_value());
  EXPECT_THAT(Sent(),
              ElementsAre("INSERT INTO `token` (`id`,`user_id`,`token`,`refresh_token`,`expires`,`refresh_expires`,"
                          "`created_at`) VALUES (?,?,?,?,?,?,?)",
                          "SELECT * FROM `token` WHERE user_id = ? AND refresh_token = ? ORDER BY `token`.`id` LIMIT 1",
                          "SELECT * FROM `token` WHERE id=? ORDER BY `token`.`id` LIMIT 1",
                          "UPDATE `token` SET `id`=?,`user_id`=?,`token`=?,`refresh_token`=?,`expires`=?,"
                          "`refresh_expires`=? WHERE `id` = ?",
                          "SELECT * FROM `token` WHERE id=? ORDER BY `token`.`id` LIMIT 1",
                          "DELETE FROM `token` WHERE `token`.`id` = ?"));

  // JSON documents: plain ? on MariaDB, the literal NULL when empty.
  models::Program program = Program("p1", "s", "[1]");
  ASSERT_TRUE(programs_->Create(program).has_value());
  // Emptying one document changes the text for that column only: tag becomes NULL in the UPDATE
  // while tags keeps its placeholder, so the statement binds one value fewer.
  program.Tag = {};
  ASSERT_TRUE(programs_->Update(program).has_value());
  EXPECT_THAT(Sent(),
              ElementsAre("INSERT INTO `program` (`id`,`course`,`subject`,`content`,`tag`,`tags`,`status`,`publish_at`,"
                          "`updated_at`,`created_at`) VALUES (?,?,?,?,?,?,?,?,?,?)",
                          "SELECT * FROM `program` WHERE id=? ORDER BY `program`.`id` LIMIT 1",
                          "UPDATE `program` SET `id`=?,`course`=?,`subject`=?,`content`=?,`tag`=NULL,`tags`=?,"
                          "`status`=?,`publish_at`=?,`updated_at`=?,`created_at`=? WHERE `id` = ?"));

  models::Quiz quiz;
  quiz.ID = "q1";
  quiz.Answer.text = "\"a\"";
  ASSERT_TRUE(quizzes_->Create(quiz).has_value());
  // The reverse of the program case: choice was empty at the INSERT and went out as NULL, and once
  // filled it takes a placeholder in the UPDATE. The text is raw JSON, hence the quotes inside the
  // string.
  quiz.Choice.text = "[\"a\"]";
  ASSERT_TRUE(quizzes_->Update(quiz).has_value());
  EXPECT_THAT(Sent(),
              ElementsAre("INSERT INTO `quiz` (`id`,`program_id`,`sequence`,`quiz_type`,`question`,`choice`,`answer`,"
                          "`hint`,`comment`,`updated_at`,`created_at`) VALUES (?,?,?,?,?,NULL,?,?,?,?,?)",
                          "SELECT * FROM `quiz` WHERE id=? ORDER BY `quiz`.`id` LIMIT 1",
                          "UPDATE `quiz` SET `id`=?,`program_id`=?,`sequence`=?,`quiz_type`=?,`question`=?,"
                          "`choice`=?,`answer`=?,`hint`=?,`comment`=?,`updated_at`=?,`created_at`=? WHERE `id` = ?"));
}

// Updates and deletes of an absent id must stop after their lookup, so each case expects exactly
// one SELECT and no write. The spacing tells the lookups apart: the finders send "id = ?", while
// the check before a write sends "id=?".
TEST_F(Statements, MissingIdIsRecordNotFoundAndWritesNothing) {
  struct Case {
    std::function<core::Result<void>()> run;
    std::string sql;
  };
  // Discards the record a finder or an update returns and keeps the error, so that results of
  // different types fit the one signature of run. Delete already returns a result without a value
  // and needs no wrapping.
  auto drop = [](auto result) -> core::Result<void> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  const Case cases[] = {
      {[&] { return drop(users_->Find("absent")); }, "SELECT * FROM `user` WHERE id = ? ORDER BY `user`.`id` LIMIT 1"},
      {[&] { return drop(users_->FindByUsername("absent")); },
       "SELECT * FROM `user` WHERE username = ? ORDER BY `user`.`id` LIMIT 1"},
      {[&] { return drop(users_->Update(WithId<models::User>("absent"))); },
       "SELECT * FROM `user` WHERE id=? ORDER BY `user`.`id` LIMIT 1"},
      {[&] { return users_->Delete("absent"); }, "SELECT * FROM `user` WHERE id=? ORDER BY `user`.`id` LIMIT 1"},
      {[&] { return drop(tokens_->Find("absent")); },
       "SELECT * FROM `token` WHERE id = ? ORDER BY `token`.`id` LIMIT 1"},
      {[&] { return drop(tokens_->Update(WithId<models::Token>("absent"))); },
       "SELECT * FROM `token` WHERE id=? ORDER BY `token`.`id` LIMIT 1"},
      {[&] { return tokens_->Delete("absent"); }, "SELECT * FROM `token` WHERE id=? ORDER BY `token`.`id` LIMIT 1"},
      {[&] { return drop(programs_->Find("absent")); },
       "SELECT * FROM `program` WHERE id = ? ORDER BY `program`.`id` LIMIT 1"},
      {[&] { return drop(programs_->Update(Program("absent"))); },
       "SELECT * FROM `program` WHERE id=? ORDER BY `program`.`id` LIMIT 1"},
      {[&] { return programs_->Delete("absent"); },
       "SELECT * FROM `program` WHERE id=? ORDER BY `program`.`id` LIMIT 1"},
      {[&] { return drop(quizzes_->Find("absent")); },
       "SELECT * FROM `quiz` WHERE id = ? ORDER BY `quiz`.`id` LIMIT 1"},
      {[&] { return drop(quizzes_->Update(WithId<models::Quiz>("absent"))); },
       "SELECT * FROM `quiz` WHERE id=? ORDER BY `quiz`.`id` LIMIT 1"},
      {[&] { return quizzes_->Delete("absent"); }, "SELECT * FROM `quiz` WHERE id=? ORDER BY `quiz`.`id` LIMIT 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    dbtest::CaptureStdout capture;
    auto result = c.run();
    std::string out = capture.Finish();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "record not found");
    // A write sent despite the failed lookup would appear here as a second element and fail the
    // match.
    EXPECT_THAT(Sent(), ElementsAre(c.sql));
    // Logged at the repository's line, with no row.
    EXPECT_THAT(out, ::testing::HasSubstr("internal/repositories/"));
    // A missing row is traced like any other statement, with a row count of zero.
    EXPECT_THAT(out, ::testing::HasSubstr("[rows:0]"));
  }
}

}  // namespace
