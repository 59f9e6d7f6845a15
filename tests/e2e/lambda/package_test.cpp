// Layout of the Lambda deployment package, and that its bootstrap starts the
// binary on the bundled libraries alone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tests/support/support.hpp"

namespace {

namespace fs = std::filesystem;

// status stays -1 when the command could not be started or did not exit normally, so comparing
// with 0 covers those cases too.
struct Outcome {
  int status = -1;
  std::string output;
};

Outcome Shell(const std::string& command) {
  Outcome run;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Single quotes keep spaces and dollar signs from the shell; the path itself must not contain a
// single quote.
std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Wants a regular file with the owner's execute bit, so a directory of that name does not pass.
bool Executable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// Unpacks the zip into a scratch directory anew for each test.
class LambdaPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zip = std::getenv("QUIZ_LAMBDA_ZIP");
    ASSERT_TRUE(zip && fs::exists(zip)) << "QUIZ_LAMBDA_ZIP names no file";
    root_ = support::ScratchDir("quiz-lambda-package");
    Outcome unzip = Shell("unzip -q " + Quoted(zip) + " -d " + Quoted(root_));
    ASSERT_EQ(unzip.status, 0) << unzip.output;
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when root_ may still be empty.
    if (!root_.empty()) fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(LambdaPackage, HasBootstrapBinaryAndEveryLibraryIncludingLibcAndTheLoader) {
  EXPECT_TRUE(Executable(root_ / "bootstrap"));
  EXPECT_TRUE(Executable(root_ / "bin" / "quiz-api"));
  for (const char* lib :
       {"libc.so.6", "ld-linux-x86-64.so.2", "libmariadb.so.3", "libstdc++.so.6"}) {
    EXPECT_TRUE(fs::is_regular_file(root_ / "lib" / lib)) << lib;
  }
  EXPECT_TRUE(
      fs::is_regular_file(root_ / "lib" / "mariadb" / "plugin" / "caching_sha2_password.so"));
  // The trust store of tls=true (the bootstrap names it in SSL_CERT_FILE).
  EXPECT_GT(fs::file_size(root_ / "etc" / "ssl" / "certs" / "ca-certificates.crt"), 10'000u);

  // The bundled loader resolves every dependency inside the package.
  Outcome list = Shell(Quoted(root_ / "lib" / "ld-linux-x86-64.so.2") + " --library-path " +
                       Quoted(root_ / "lib") + " --list " + Quoted(root_ / "bin" / "quiz-api"));
  ASSERT_EQ(list.status, 0) << list.output;
  std::istringstream lines(list.output);
  std::string line;
  int resolved = 0;
  while (std::getline(lines, line)) {
    // In "libm.so.6 => /x/lib/libm.so.6 (0x1)" the target is what stands between "=> " and " (".
    // Lines without an arrow name no resolved file and are skipped; "=> not found" yields a target
    // that fails the check below.
    size_t arrow = line.find("=> ");
    if (arrow == std::string::npos) continue;
    std::string target = line.substr(arrow + 3, line.find(" (") - arrow - 3);
    // The trailing slash keeps a sibling such as "lib64" from matching.
    EXPECT_TRUE(target.starts_with((root_ / "lib").string() + "/")) << line;
    ++resolved;
  }
  // Guards against passing because no line was recognized.
  EXPECT_GT(resolved, 3) << list.output;
}

TEST_F(LambdaPackage, BootstrapStartsTheBinary) {
  // env -i empties the environment, so no library path of the test machine can help the binary
  // start. Standard error is part of the output, so a loader warning would break the exact
  // comparison too.
  Outcome version = Shell("env -i LAMBDA_TASK_ROOT=" + Quoted(root_) + " " +
                          Quoted(root_ / "bootstrap") + " --version");
  EXPECT_EQ(version.status, 0) << version.output;
  EXPECT_EQ(version.output, "quiz-api 1.0\n");
}

}  // namespace
