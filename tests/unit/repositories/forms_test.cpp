// How JSON documents are bound in writes: MySQL gets CAST(? AS JSON), MariaDB
// (which stores JSON as text) a plain placeholder, an empty document NULL.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/repositories/program.hpp"
#include "internal/repositories/quiz.hpp"
#include "tests/support/version_db.hpp"

namespace {

// Each round writes one program and one quiz through repositories that share a database object
// reporting the given version, then examines the SQL that was sent. The three versions cover both
// MySQL rows with a cast and the MariaDB row without.
TEST(JsonForms, DocumentsAreCastOnMySqlOnly) {
  struct Case {
    const char* version;
    bool mariadb;
    const char* slot;  // the placeholder of a document
  };
  const Case cases[] = {
      {"8.0.36", false, "CAST(? AS JSON)"},
      {"5.7.44", false, "CAST(? AS JSON)"},
      {"10.11.6-MariaDB-0+deb12u1", true, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string slot = c.slot;
    auto db = std::make_shared<support::VersionDb>(c.version, c.mariadb);
    auto programs = repositories::NewProgramRepository(db);
    auto quizzes = repositories::NewQuizRepository(db);

    models::Program program;
    program.ID = "p1";
    program.Tag.text = R"(["a"])";
    ASSERT_TRUE(programs->Create(program).has_value());
    ASSERT_TRUE(programs->Update(program).has_value());
    models::Quiz quiz;
    quiz.ID = "q1";
    quiz.Choice.text = "[1,2]";  // the answer stays empty
    ASSERT_TRUE(quizzes->Create(quiz).has_value());
    ASSERT_TRUE(quizzes->Update(quiz).has_value());

    std::vector<std::string> writes;
    // Other statements are ignored, so the list holds just the writes in call order: program
    // insert, program update, quiz insert, quiz update.
    for (const std::string& sql : db->Sent())
      if (sql.starts_with("INSERT") || sql.starts_with("UPDATE")) writes.push_back(sql);
    // Stops the test here on a wrong count, because the checks below index all four entries.
    ASSERT_EQ(writes.size(), 4u);
    // Only tag is bound as a document. The neighbouring tags column keeps a plain placeholder on
    // both servers.
    EXPECT_EQ(writes[0],
              "INSERT INTO `program` (`id`,`course`,`subject`,`content`,`tag`,`tags`,`status`,`publish_at`,"
              "`updated_at`,`created_at`) VALUES (?,?,?,?," + slot + ",?,?,?,?,?)");
    EXPECT_EQ(writes[1],
              "UPDATE `program` SET `id`=?,`course`=?,`subject`=?,`content`=?,`tag`=" + slot +
                  ",`tags`=?,`status`=?,`publish_at`=?,`updated_at`=?,`created_at`=? WHERE `id` = ?");
    // Five plain columns come before the choice. The empty answer is written as NULL in the SQL
    // itself and so takes no placeholder.
    EXPECT_NE(writes[2].find("(?,?,?,?,?," + slot + ",NULL,?,?,?,?)"), std::string::npos) << writes[2];
    EXPECT_NE(writes[3].find("`choice`=" + slot + ",`answer`=NULL,"), std::string::npos) << writes[3];
  }
}

}  // namespace
