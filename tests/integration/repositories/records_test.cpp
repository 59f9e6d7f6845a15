// What the repositories store and read back.
#include <gmock/gmock.h>

#include "tests/integration/repositories/fixture.hpp"

namespace {

using ::testing::ElementsAre;
using support::TestDb;

class Records : public repotest::RepositoryTest {
 protected:
  // Reads the columns without going through a repository, so a mistake made alike in writing and
  // reading cannot hide.
  static std::string Scalar(const std::string& sql) { return TestDb::Scalar(kDatabase, sql); }
};

// The times stay unset for Create to fill in. The score is not zero, so that a later write of zero
// shows.
models::User User(std::string id, std::string username, std::string name = "name") {
  models::User u;
  u.ID = std::move(id);
  u.Username = std::move(username);
  u.Name = std::move(name);
  u.Score = 9999;
  u.Password = "$2a$10$hash";
  return u;
}

TEST_F(Records, UserLifecycle) {
  auto created = users_->Create(User("u1", "user0"));
  ASSERT_TRUE(created.has_value()) << created.error().message;
  EXPECT_FALSE(created->CreatedAt.IsZero());
  EXPECT_EQ(created->UpdatedAt, created->CreatedAt);

  auto found = users_->FindByUsername("user0");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->ID, "u1");
  EXPECT_EQ(found->Score, 9999);
  EXPECT_EQ(found->Password, "$2a$10$hash");
  EXPECT_EQ(found->CreatedAt, created->CreatedAt);  // milliseconds survive the DATETIME(3) column

  // Starts from the row as found, so that the fields not changed here go back with their old
  // values.
  models::User change = *found;
  change.Name = "renamed";
  change.Score = 0;  // zero values are written as such
  auto updated = users_->Update(change);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->Name, "renamed");
  EXPECT_EQ(updated->CreatedAt, created->CreatedAt);
  auto again = users_->Find("u1");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Name, "renamed");
  EXPECT_EQ(again->Score, 0);
  // Compared with what Update returned, not with the creation time: both may fall in the same
  // millisecond.
  EXPECT_EQ(again->UpdatedAt, updated->UpdatedAt);
  EXPECT_EQ(again->CreatedAt, created->CreatedAt);

  ASSERT_TRUE(users_->Delete("u1").has_value());
  EXPECT_EQ(users_->Find("u1").error().message, "record not found");
}

TEST_F(Records, DatabaseRefusalsComeBackWithTheServersText) {
  dbtest::CaptureStdout quiet;
  ASSERT_TRUE(users_->Create(User("u1", "user0")).has_value());
  // The id is new, so only the unique index on the user name can refuse it.
  auto duplicate = users_->Create(User("u2", "user0"));
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().message, "Error 1062 (23000): Duplicate entry 'user0' for key 'idx_user_username'");
  EXPECT_EQ(Scalar("SELECT count(*) FROM user"), "1");

  std::string korean40;
  for (int i = 0; i < 40; ++i) korean40 += "코";  // 40 characters fit, however many bytes
  models::Program fits = Program("p1");
  fits.Course = korean40;
  ASSERT_TRUE(programs_->Create(fits).has_value());
  models::Program too_long = Program("p2");
  // The limit counts characters: 40 of three bytes each, 120 bytes, are stored above, while 41
  // letters of one byte are refused.
  too_long.Course = std::string(41, 'c');
  auto refused = programs_->Create(too_long);
  ASSERT_FALSE(refused.has_value());
  // This refusal needs a strict SQL mode; otherwise the server would cut the value to 40
  // characters and report success.
  EXPECT_EQ(refused.error().message, "Error 1406 (22001): Data too long for column 'course' at row 1");
  EXPECT_EQ(Scalar("SELECT group_concat(id) FROM program"), "p1");
  EXPECT_EQ(programs_->Find("p1")->Course, korean40);
}

// The document goes into two columns, tag and tags. Its spacing must survive in both, so neither
// may be normalised as JSON; a missing document is SQL NULL in tag and empty text in tags.
TEST_F(Records, TagDocumentsAreStoredAsSent) {
  const std::string spaced = "[ \"a\",  \"b\" ]";
  ASSERT_TRUE(programs_->Create(Program("spaced", "s", spaced)).has_value());
  ASSERT_TRUE(programs_->Create(Program("none", "s")).has_value());
  ASSERT_TRUE(programs_->Create(Program("null", "s", "null")).has_value());

  EXPECT_EQ(Scalar("SELECT tags FROM program WHERE id = 'spaced'"), spaced);
  EXPECT_EQ(programs_->Find("spaced")->Tag.text, spaced);
  EXPECT_EQ(Scalar("SELECT concat(tag IS NULL, '|', tags) FROM program WHERE id = 'none'"), "1|");
  EXPECT_FALSE(programs_->Find("none")->Tag.text.has_value());
  // Here tag holds the JSON value null, which is not SQL NULL: IS NULL gives 0 and json_type names
  // it NULL. Had tag been SQL NULL, concat would have returned NULL as a whole.
  EXPECT_EQ(Scalar("SELECT concat(tag IS NULL, '|', json_type(tag), '|', tags) FROM program WHERE id = 'null'"),
            "0|NULL|null");
  EXPECT_EQ(programs_->Find("null")->Tag.text, "null");
}

TEST_F(Records, PublishAtReadsBackInTheLocalZone) {
  const std::pair<const char*, const char*> zones[] = {{"UTC", "2023-11-10T00:00:00Z"},
                                                       {"Asia/Seoul", "2023-11-10T09:00:00+09:00"}};
  for (const auto& [zone, expected] : zones) {
    SCOPED_TRACE(zone);
    dbtest::SetZone(zone);
    std::string id = std::string("p-") + zone;
    ASSERT_TRUE(programs_->Create(Program(id)).has_value());
    auto found = programs_->Find(id);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(timeutil::FormatRFC3339(found->PublishAt), expected);
    EXPECT_EQ(found->PublishAt, timeutil::DateUTC(2023, 11, 10));
  }
  // Stored without zone: the wall clock of the zone it was written in.
  EXPECT_EQ(Scalar("SELECT group_concat(publish_at ORDER BY id) FROM program"),
            "2023-11-10 09:00:00.000,2023-11-10 00:00:00.000");
}

TEST_F(Records, CatalogueSearchUsesLikePatterns) {
  ASSERT_TRUE(programs_->Create(Program("p1", "algebra", "[\"math\"]")).has_value());
  ASSERT_TRUE(programs_->Create(Program("p2", "biology", "[\"mathematics\"]")).has_value());
  ASSERT_TRUE(programs_->Create(Program("p3", "chemistry")).has_value());
  dbtest::CaptureStdout quiet;
  struct Case {
    std::string q, tag;
    std::vector<std::string> ids;
  };
  // The last case tells its rule apart from the alternatives: requiring both texts would find
  // nothing, as p3 has no tag, and accepting either would find all three.
  const Case cases[] = {
      {"%", "", {"p1", "p2", "p3"}},   // a lone wildcard matches every row
      {"b_ology", "", {"p2"}},         // underscore matches one character
      {"", "math", {"p1", "p2"}},      // the tag text matches inside longer tags
      {"", "\"]", {"p1", "p2"}},       // and across the JSON punctuation
      {"chem", "math", {"p3"}},        // the search text wins over the tag
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q + "/" + c.tag);
    auto list = programs_->List(c.q, c.tag, 1, 10);
    ASSERT_TRUE(list.has_value());
    std::vector<std::string> ids;
    for (const models::Program& p : *list) ids.push_back(p.ID);
    // The order of the list is not part of this case, so the ids are sorted before comparing.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(programs_->Total(c.q, c.tag).value(), static_cast<int64_t>(c.ids.size()));
  }
  // A page size of zero succeeds with no rows; it does not mean unlimited.
  auto none = programs_->List("", "", 1, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(programs_->Total("", "").value(), 3);
}

TEST_F(Records, QuizzesOfAProgramComeInSequence) {
  dbtest::CaptureStdout quiet;
  // Stored out of order, so the list cannot pass by returning rows as inserted. No program p1
  // exists: the database accepts quizzes without one.
  for (int64_t seq : {3, 1, 2}) {
    models::Quiz q;
    q.ID = "q" + std::to_string(seq);
    q.ProgramID = "p1";
    q.Sequence = seq;
    q.Hint = "hint " + std::to_string(seq);
    q.Choice.text = "[1, 2]";
    ASSERT_TRUE(quizzes_->Create(q).has_value());
  }
  auto list = quizzes_->List("p1", 1, 10);
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> order;
  for (const models::Quiz& q : *list) order.push_back(q.ID + ":" + q.Hint);
  EXPECT_THAT(order, ElementsAre("q1:hint 1", "q2:hint 2", "q3:hint 3"));
  EXPECT_EQ((*list)[0].Choice.text, "[1, 2]");
  // Never set on q, so it comes back unset, not as empty text.
  EXPECT_FALSE((*list)[0].Answer.text.has_value());
  EXPECT_EQ(quizzes_->Total("p1").value(), 3);
  EXPECT_EQ(quizzes_->Total("other").value(), 0);
}

TEST_F(Records, TokenRowsKeepTheirTimeStampsInTheDatabase) {
  models::Token token;
  token.ID = "t1";
  token.UserID = "u1";
  token.Token = "access";
  token.RefreshToken = "refresh";
  token.Expires = 1'700'000'000;
  token.RefreshExpires = 1'800'000'000;
  auto created = tokens_->Create(token);
  ASSERT_TRUE(created.has_value()) << created.error().message;
  // The model's times stay zero after Create and after the lookup below; the columns themselves
  // are filled, as the next query shows.
  EXPECT_TRUE(created->CreatedAt.IsZero());
  EXPECT_EQ(Scalar("SELECT concat(created_at IS NOT NULL, updated_at IS NOT NULL) FROM token"), "11");

  auto found = tokens_->FindByRefreshToken("u1", "refresh");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Token, "access");
  EXPECT_EQ(found->RefreshExpires, 1'800'000'000);
  EXPECT_TRUE(found->UpdatedAt.IsZero());

  // The copy keeps the id t1, by which the row is found again below; the old refresh token must
  // stop matching once the new one is stored.
  models::Token refreshed = *found;
  refreshed.RefreshToken = "refresh-2";
  refreshed.Expires = 1'700'000'500;
  ASSERT_TRUE(tokens_->Update(refreshed).has_value());
  EXPECT_EQ(tokens_->FindByRefreshToken("u1", "refresh").error().message, "record not found");
  EXPECT_EQ(tokens_->Find("t1")->Expires, 1'700'000'500);
}

}  // namespace
