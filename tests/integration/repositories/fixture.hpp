/*
 * Gives repository tests a common base: a suite recreates and migrates the database once, then
 * builds the recorder and the four repositories on the one handle in database::DB. Before a test
 * runs, the tables are emptied, so tests of a suite may reuse ids. The members are static and
 * belong to RepositoryTest itself, so derived suites share one set, which the next suite's setup
 * replaces.
 */
#pragma once
// One migrated scratch database per suite, with every repository on it.
#include <gtest/gtest.h>

#include "internal/database/database.hpp"
#include "internal/repositories/program.hpp"
#include "internal/repositories/quiz.hpp"
#include "internal/repositories/token.hpp"
#include "internal/repositories/user.hpp"
#include "tests/integration/database/harness.hpp"

namespace repotest {

class RepositoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dbtest::SetZone("UTC");
    database::Init(support::TestDb::Recreate(kDatabase));
    {
      dbtest::CaptureStdout quiet;
      database::AutoMigrate();
    }
    // Created after the migration, so the migration's statements are not recorded.
    recorder_ = std::make_unique<dbtest::Recorder>(*database::DB);
    users_ = repositories::NewUserRepository(database::DB);
    tokens_ = repositories::NewTokenRepository(database::DB, support::kTestKey);
    programs_ = repositories::NewProgramRepository(database::DB);
    quizzes_ = repositories::NewQuizRepository(database::DB);
  }
  void SetUp() override {
    for (const char* table : {"user", "token", "program", "quiz"})
      support::TestDb::Exec(kDatabase, std::string("DELETE FROM `") + table + "`");
    recorder_->Take();
  }
  // A test that switches the zone would otherwise leave it to the next one.
  void TearDown() override { dbtest::SetZone("UTC"); }

  static std::vector<std::string> Sent() { return recorder_->Take(); }

  // An empty tag leaves Tag.text unset, not empty; the text null is a value like any other.
  static models::Program Program(std::string id, std::string subject = "subject", std::string tag = "") {
    models::Program p;
    p.ID = std::move(id);
    p.Course = "course";
    p.Subject = std::move(subject);
    p.Content = "content";
    if (!tag.empty()) p.Tag.text = tag;
    p.Tags = tag;
    p.Status = "on";
    p.PublishAt = timeutil::DateUTC(2023, 11, 10);
    return p;
  }

  static constexpr const char* kDatabase = "quiz_repositories";
  static inline std::unique_ptr<dbtest::Recorder> recorder_;
  static inline std::shared_ptr<repositories::UserRepository> users_;
  static inline std::shared_ptr<repositories::TokenRepository> tokens_;
  static inline std::shared_ptr<repositories::ProgramRepository> programs_;
  static inline std::shared_ptr<repositories::QuizRepository> quizzes_;
};

}  // namespace repotest
