// The entry point of every GoogleTest executable. A run in which a case was
// skipped and none failed ends with kSkippedStatus, which CTest reports as a
// skipped test instead of a passed one; a failure always wins over a skip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {
constexpr int kSkippedStatus = 77;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (status == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return kSkippedStatus;
  return status;
}
