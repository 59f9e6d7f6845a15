// Trace lines carry what a client sent: control characters in those values
// are escaped, so a value can neither forge a console line nor reach a
// terminal as a control sequence.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/content/env.hpp"

namespace content {
namespace {

TEST(TraceLines, ClientTextIsEscaped) {
  const struct {
    std::string target;
    std::string line;  // the trace line as written
  } cases[] = {
      {"/user?q=%0A%5BQUIZ%5D%202099%2F01%2F01%20-%2000%3A00%3A00%20%7C%20200%20%7C",
       R"(q \n[QUIZ] 2099/01/01 - 00:00:00 | 200 |)"},
      {"/program?q=a%1B%5B2Jb%0D", R"( 1 q a\x1b[2Jb\r)"},
      {"/program?tag=%7F%01%09%22%5C", R"( tag \x7f\x01\t"\)"},
      {"/quiz?program_id=x%0Ay", R"(program_id x\ny)"},
      {"/user/%0A%1B%5B2J", R"(id \n\x1b[2J)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target);
    auto mark = OutputMark();
    Get(tc.target);
    // A slow-statement entry of the database log (present when the machine is
    // slow) is coloured and starts with "\r\n" of its own; it holds no client text.
    const std::string output = support::WithoutSlowEntries(OutputSince(mark));
    EXPECT_TRUE(HasLine(output, tc.line)) << output;
    EXPECT_FALSE(HasLine(output, "[QUIZ] 2099/01/01 - 00:00:00 | 200 |")) << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    EXPECT_EQ(output.find('\r'), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace content
