/*
 * Opens the database handle from a DSN, first one that works and then several that cannot. A
 * failed opening ends the process, so those cases run in a death-test child that sends its
 * standard output to a scratch file. EXPECT_EXIT checks the exit status and standard error, and
 * the parent reads the file for the logged entry.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/database/database.hpp"
#include "tests/integration/database/harness.hpp"

namespace {

using ::testing::HasSubstr;
using support::TestDb;

TEST(ConnectDB, OpensAndLearnsTheServer) {
  auto db = database::ConnectDB(TestDb::Recreate("quiz_connect"));
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->IsMariaDB());
  EXPECT_THAT(db->ServerVersion(), HasSubstr("MariaDB"));
  EXPECT_EQ(db->Settings().database, "quiz_connect");
}

// Runs ConnectDB in a child with standard output in `out_path`.
void ConnectWithStdoutIn(const std::string& dsn, const std::string& out_path) {
  // There is no O_CREAT, so the file must exist already; the caller gets it from ScratchFile.
  int fd = open(out_path.c_str(), O_WRONLY | O_TRUNC);
  dup2(fd, STDOUT_FILENO);
  // ConnectDB itself has to end the child: returning from here would fail EXPECT_EXIT.
  database::ConnectDB(dsn);
}

TEST(ConnectDB, FailedOpeningExitsWithStatusTwo) {
  const std::string port = std::to_string(TestDb::Port());
  const std::pair<std::string, std::string> cases[] = {
      {"tavolen@tcp(127.0.0.1:3306)", "invalid DSN: missing the slash separating the database name"},
      {"tavolen@tcp(127.0.0.1:1)/quiz_connect", "Can't connect to server on '127.0.0.1' (11"},
      {"tavolen@tcp(127.0.0.1:" + port + ")/quiz_no_such_db", "Error 1049 (42000): Unknown database 'quiz_no_such_db'"},
      {"nobody@tcp(127.0.0.1:" + port + ")/quiz_connect",
       "Error 1045 (28000): Access denied for user 'nobody'@'127.0.0.1' (using password: NO)"},
  };
  for (const auto& [dsn, error] : cases) {
    SCOPED_TRACE(dsn);
    const std::string path = support::ScratchFile("quiz-connect");
    EXPECT_EXIT(ConnectWithStdoutIn(dsn, path), ::testing::ExitedWithCode(2), HasSubstr(error));
    std::ifstream in(path);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    EXPECT_THAT(out, ::testing::MatchesRegex("\r\n[0-9/]{10} [0-9:]{8} \033\\[35minternal/database/database.cpp:[0-9]+"
                                             "\033\\[0m\n\033\\[31m\\[error\\] \033\\[0mfailed to initialize database, "
                                             "got error .*\n"));
    // The pattern above accepts any error text; this ties the entry to the case's own error.
    EXPECT_THAT(out, HasSubstr("got error " + error));
  }
}

}  // namespace
