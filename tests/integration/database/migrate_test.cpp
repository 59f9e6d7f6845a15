/*
 * Runs the schema migration on scratch databases and compares the statements it sends with exact
 * expected texts. Each test opens a database through Connect, which attaches a recorder to the
 * process-wide handle, and changes the schema behind the migration's back with TestDb::Exec where
 * it needs to. Ddl then filters the recorded statements down to schema changes. Queries on
 * information_schema confirm what the server really holds. The tests cover an empty database, a
 * drifted one, and migrations that stop at an error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/database/database.hpp"
#include "tests/integration/database/harness.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using support::TestDb;

// These texts are compared character for character, so a change to a declared column, index or
// their order has to be repeated here.
const char* const kCreateUser =
    "CREATE TABLE `user` (`id` varchar(255),`username` varchar(50),`name` varchar(50),`score` int,"
    "`password` varchar(255) NOT NULL,`updated_at` datetime(3) NULL,`created_at` datetime(3) NULL,"
    "PRIMARY KEY (`id`),UNIQUE INDEX `idx_user_username` (`username`),INDEX `idx_user_updated_at` (`updated_at`),"
    "INDEX `idx_user_created_at` (`created_at`))";
// Unlike the other tables, token gives its timestamps a default. The drift test strips it from
// created_at to see it restored.
const char* const kCreateToken =
    "CREATE TABLE `token` (`id` varchar(191),`user_id` varchar(191),`token` varchar(255),"
    "`refresh_token` varchar(255),`expires` bigint,`refresh_expires` bigint,"
    "`updated_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,`created_at` DATETIME NOT NULL DEFAULT "
    "CURRENT_TIMESTAMP,PRIMARY KEY (`id`),INDEX `idx_token_user_id` (`user_id`),INDEX `idx_token_token` (`token`),"
    "INDEX `idx_token_updated_at` (`updated_at`),INDEX `idx_token_created_at` (`created_at`))";
const char* const kCreateProgram =
    "CREATE TABLE `program` (`id` varchar(255),`course` varchar(40),`subject` varchar(255),`content` varchar(512),"
    "`tag` JSON,`tags` varchar(191),`status` varchar(10),`publish_at` datetime(3) NULL,`updated_at` datetime(3) "
    "NULL,`created_at` datetime(3) NULL,PRIMARY KEY (`id`),INDEX `idx_program_course` (`course`),"
    "INDEX `idx_program_subject` (`subject`),INDEX `idx_program_tags` (`tags`),INDEX `idx_program_status` "
    "(`status`),INDEX `idx_program_publish_at` (`publish_at`),INDEX `idx_program_updated_at` (`updated_at`),"
    "INDEX `idx_program_created_at` (`created_at`))";
const char* const kCreateQuiz =
    "CREATE TABLE `quiz` (`id` varchar(255),`program_id` varchar(255),`sequence` bigint,`quiz_type` varchar(10),"
    "`question` varchar(512),`choice` JSON,`answer` JSON,`hint` varchar(1024),`comment` varchar(1024),"
    "`updated_at` datetime(3) NULL,`created_at` datetime(3) NULL,PRIMARY KEY (`id`),"
    "INDEX `idx_quiz_program_id` (`program_id`),INDEX `idx_quiz_sequence` (`sequence`),"
    "INDEX `idx_quiz_quiz_type` (`quiz_type`),INDEX `idx_quiz_updated_at` (`updated_at`),"
    "INDEX `idx_quiz_created_at` (`created_at`))";

// Opens `name` afresh as the process-wide handle and records what it sends.
std::unique_ptr<dbtest::Recorder> Connect(const std::string& name) {
  database::Init(TestDb::Recreate(name));
  // The recorder is attached after Init, so statements sent while opening are not in its list. Its
  // observer holds the recorder's address, which the heap allocation keeps fixed.
  return std::make_unique<dbtest::Recorder>(*database::DB);
}

// The schema changes among the recorded statements (everything but the reads).
std::vector<std::string> Ddl(dbtest::Recorder& recorder) {
  std::vector<std::string> ddl;
  // Take empties the recorder, so each call to Ddl covers just the statements sent since the
  // previous Take or Ddl.
  for (std::string& sql : recorder.Take())
    if (!sql.starts_with("SELECT")) ddl.push_back(std::move(sql));
  return ddl;
}

TEST(AutoMigrate, CreatesTheFourTablesThenChangesNothing) {
  auto recorder = Connect("quiz_migrate_empty");
  dbtest::CaptureStdout capture;
  database::AutoMigrate();
  EXPECT_EQ(support::WithoutSlowEntries(capture.Finish()), "AugoMigrate\n");  // nothing failed
  EXPECT_THAT(Ddl(*recorder), ElementsAre(kCreateUser, kCreateToken, kCreateProgram, kCreateQuiz));

  database::AutoMigrate();
  auto second = recorder->Take();
  // Without this check the loop below would pass on an empty list, even if the second run had not
  // looked at the schema at all.
  EXPECT_FALSE(second.empty());
  for (const std::string& sql : second) EXPECT_THAT(sql, HasSubstr("information_schema")) << sql;
}

TEST(AutoMigrate, RepairsDriftAndKeepsWhatIsUndeclared) {
  const std::string db = "quiz_migrate_drift";
  auto recorder = Connect(db);
  database::AutoMigrate();
  TestDb::Exec(db, "ALTER TABLE quiz DROP COLUMN hint");
  // The row is stored while hint is missing, so it shows later whether the repairs keep existing
  // data.
  TestDb::Exec(db, "INSERT INTO quiz (id, question) VALUES ('q1', 'kept')");
  const char* drift[] = {
      "ALTER TABLE user MODIFY password varchar(255) NULL",
      "DROP INDEX idx_user_username ON user",
      "ALTER TABLE token MODIFY created_at DATETIME NOT NULL",
      "ALTER TABLE program MODIFY course varchar(10)",
      "ALTER TABLE program MODIFY publish_at datetime NULL",
      "ALTER TABLE program ADD extra int",
      "CREATE INDEX idx_extra ON program(extra)",
      "ALTER TABLE quiz MODIFY sequence int",
      "ALTER TABLE quiz MODIFY question varchar(512) COMMENT 'note'",
      "DROP INDEX idx_quiz_sequence ON quiz",
  };
  for (const char* sql : drift) TestDb::Exec(db, sql);
  // Drops the CREATE TABLE statements of the first migration, which would otherwise appear among
  // the repairs.
  recorder->Take();

  database::AutoMigrate();
  // Tables come in the order of their creation, and within a table the columns precede the
  // indexes. With the dropped hint there are eleven changes to the schema, but nine repairs: the
  // column extra and its index idx_extra are undeclared and stay as they are.
  EXPECT_THAT(Ddl(*recorder), ElementsAreArray({
                                  "ALTER TABLE `user` MODIFY COLUMN `password` varchar(255) NOT NULL",
                                  "CREATE UNIQUE INDEX `idx_user_username` ON `user`(`username`)",
                                  "ALTER TABLE `token` MODIFY COLUMN `created_at` DATETIME NOT NULL DEFAULT "
                                  "CURRENT_TIMESTAMP",
                                  "ALTER TABLE `program` MODIFY COLUMN `course` varchar(40)",
                                  "ALTER TABLE `program` MODIFY COLUMN `publish_at` datetime(3) NULL",
                                  "ALTER TABLE `quiz` MODIFY COLUMN `sequence` bigint",
                                  "ALTER TABLE `quiz` MODIFY COLUMN `question` varchar(512)",
                                  "ALTER TABLE `quiz` ADD `hint` varchar(1024)",
                                  "CREATE INDEX `idx_quiz_sequence` ON `quiz`(`sequence`)",
                              }));
  // The question survived its MODIFY, and the column added back is NULL in the old row, which
  // makes the second part 1.
  EXPECT_EQ(TestDb::Scalar(db, "SELECT concat(question, '|', hint IS NULL) FROM quiz WHERE id = 'q1'"), "kept|1");
  EXPECT_EQ(TestDb::Scalar(db, "SELECT count(*) FROM information_schema.statistics WHERE table_schema = "
                               "DATABASE() AND index_name = 'idx_extra'"),
            "1");
  EXPECT_EQ(TestDb::Scalar(db, "SELECT column_type FROM information_schema.columns WHERE table_schema = "
                               "DATABASE() AND table_name = 'program' AND column_name = 'course'"),
            "varchar(40)");

  // Another run must find nothing to do. A repair that the comparison still took for drift would
  // be sent again at every start.
  database::AutoMigrate();
  EXPECT_THAT(Ddl(*recorder), ElementsAre());
}

TEST(AutoMigrate, FirstFailureEndsTheMigration) {
  const std::string db = "quiz_migrate_fail";
  auto recorder = Connect(db);
  TestDb::Exec(db, "CREATE VIEW token AS SELECT 1 AS id");  // not a base table, but the name is taken
  dbtest::CaptureStdout capture;
  database::AutoMigrate();
  // Standard output is restored before the checks, so that gtest's own failure messages are not
  // swallowed by the capture.
  std::string out = capture.Finish();
  // The recorder notes a statement even when the server refuses it, so the failed CREATE for token
  // is listed. Those for program and quiz were never sent.
  EXPECT_THAT(Ddl(*recorder), ElementsAre(kCreateUser, kCreateToken));
  EXPECT_THAT(out, HasSubstr("Error 1050 (42S01): Table 'token' already exists"));
  EXPECT_THAT(out, HasSubstr("internal/database/migrate.cpp:"));
  EXPECT_EQ(TestDb::Scalar(db, "SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE()"),
            "2");  // user and the view
}

TEST(AutoMigrate, AFailedModifyEndsTheMigration) {
  const std::string db = "quiz_migrate_modify";
  auto recorder = Connect(db);
  database::AutoMigrate();
  // A stored row without a password keeps the column from becoming NOT NULL again.
  TestDb::Exec(db, "ALTER TABLE user MODIFY password varchar(255) NULL");
  TestDb::Exec(db, "INSERT INTO user (id) VALUES ('u1')");
  // This drift and the next come after the password column in the migration's order. Had it gone
  // on past the error, their repairs would show up in the recorded statements.
  TestDb::Exec(db, "DROP INDEX idx_user_updated_at ON user");
  TestDb::Exec(db, "ALTER TABLE quiz MODIFY sequence int");
  recorder->Take();

  dbtest::CaptureStdout capture;
  database::AutoMigrate();
  std::string out = capture.Finish();
  EXPECT_THAT(Ddl(*recorder), ElementsAre("ALTER TABLE `user` MODIFY COLUMN `password` varchar(255) NOT NULL"));
  EXPECT_THAT(out, HasSubstr("Error 1265 (01000): Data truncated for column 'password'"));
  // The server confirms it: sequence is still int, not the declared bigint, so quiz was not
  // repaired.
  EXPECT_EQ(TestDb::Scalar(db, "SELECT data_type FROM information_schema.columns WHERE table_schema = DATABASE() "
                               "AND table_name = 'quiz' AND column_name = 'sequence'"),
            "int");
}

}  // namespace
