// A page answer written record by record is the envelope the collected form
// gives, byte for byte, and it refuses (giving its room back) when the budget
// has none.
#include "internal/controllers/page_answer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/models/program.hpp"

namespace {

using controllers::PageAnswer;
using controllers::Paging;

std::vector<models::Program> Programs(size_t count, size_t content) {
  std::vector<models::Program> out(count);
  for (size_t i = 0; i < count; ++i) {
    out[i].ID = "id-" + std::to_string(i);
    out[i].Subject = "<subject> & " + std::to_string(i);
    out[i].Content = std::string(content, 'c');
    out[i].Tag.text = R"([ "a", "b" ])";
  }
  return out;
}

TEST(PageAnswer, WritesTheEnvelopeOfTheCollectedForm) {
  web::MemoryBudget budget(64 * 1024 * 1024);
  for (size_t count : {0u, 1u, 3u, 2000u}) {
    SCOPED_TRACE(count);
    const auto programs = Programs(count, 300);
    const Paging paging{2, -1};
    PageAnswer answer(&budget);
    for (const auto& p : programs) ASSERT_TRUE(answer.Add(p));
    EXPECT_EQ(answer.Finish(4711, paging),
              controllers::ToJSON(
                  controllers::MakeEnvelope<models::ProgramListResponse>(programs, 4711, paging)));
  }
  EXPECT_EQ(budget.Held(), 0u);
}

TEST(PageAnswer, IsRefusedWhenTheBudgetHasNoRoomAndGivesItBack) {
  web::MemoryBudget budget(1024 * 1024);
  ASSERT_TRUE(budget.TryTake(512 * 1024));  // held for others
  const auto programs = Programs(4000, 300);
  {
    PageAnswer answer(&budget);
    core::Result<void> added;
    for (const auto& p : programs)
      if (!(added = answer.Add(p))) break;
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind, core::ErrorKind::kBusy);
    EXPECT_EQ(added.error().message, "server busy, try again later");
    EXPECT_EQ(added.error().retry_after, std::chrono::seconds(1));
    EXPECT_EQ(budget.Held(), 512u * 1024);  // given back at once, not when the answer ends
  }
  budget.Give(512 * 1024);
  EXPECT_EQ(budget.Held(), 0u);
}

}  // namespace
