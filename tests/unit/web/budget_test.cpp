// The memory budget's rules, without sockets: which readers are refused, when
// a parked reader is woken, and how answers take room.
#include "platform/web/budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

constexpr size_t kMiB = 1024 * 1024;

struct Reader {
  Reader(web::MemoryBudget& budget, web::BudgetShard& shard)
      : account(&budget, &shard, [this] { ++wakes; }) {}
  std::atomic<int> wakes{0};
  web::BudgetAccount account;
};

class BudgetTest : public ::testing::Test {
 protected:
  BudgetTest() { budget.Register(shard); }
  ~BudgetTest() override { budget.Unregister(shard); }
  std::unique_ptr<Reader> Make() { return std::make_unique<Reader>(budget, shard); }

  web::MemoryBudget budget{16 * kMiB};
  web::BudgetShard shard;
};

TEST_F(BudgetTest, PastTheLimitTheOldestReadersAreRefusedAndTheParkedOneResumes) {
  auto oldest = Make(), older = Make(), served = Make(), newest = Make();
  oldest->account.BeginReading();
  oldest->account.Hold(6 * kMiB);
  older->account.BeginReading();
  older->account.Hold(6 * kMiB);
  served->account.Hold(3 * kMiB);  // a request being answered: never a candidate
  newest->account.BeginReading();
  newest->account.Hold(2 * kMiB);
  EXPECT_EQ(budget.Held(), 17 * kMiB);

  // 1 MiB over the limit, 2 MiB over the low mark: the oldest reader covers it.
  EXPECT_FALSE(newest->account.MayRead());
  EXPECT_TRUE(oldest->account.Refused());
  EXPECT_EQ(oldest->wakes, 1);
  EXPECT_FALSE(older->account.Refused());
  EXPECT_FALSE(served->account.Refused());
  EXPECT_FALSE(newest->account.Refused());
  EXPECT_EQ(newest->wakes, 0);

  // A second reader past the limit before the refused one let go refuses no one more.
  EXPECT_FALSE(older->account.MayRead());
  EXPECT_FALSE(older->account.Refused());

  // The refused one lets go: the parked ones are woken and may read again.
  oldest->account.EndReading();
  oldest->account.Hold(0);
  EXPECT_EQ(newest->wakes, 1);
  EXPECT_EQ(older->wakes, 1);
  EXPECT_TRUE(newest->account.MayRead());

  // Gone accounts give back what they held.
  oldest.reset();
  older.reset();
  served.reset();
  newest.reset();
  EXPECT_EQ(budget.Held(), 0u);
}

TEST_F(BudgetTest, AnswersTakeRoomOnlyWhileItFitsAndTheOldestLargeOneGoesFirst) {
  EXPECT_TRUE(budget.TryTake(10 * kMiB));
  EXPECT_FALSE(budget.TryTake(7 * kMiB));
  const uint64_t first = budget.EnterLarge();
  const uint64_t second = budget.EnterLarge();
  // The oldest large answer may pass what the others hold, if it alone fits.
  EXPECT_FALSE(budget.TakeForOldest(second, 4 * kMiB, 4 * kMiB));
  EXPECT_TRUE(budget.TakeForOldest(first, 4 * kMiB, 4 * kMiB));
  EXPECT_FALSE(budget.TakeForOldest(first, 14 * kMiB, 4 * kMiB));
  EXPECT_EQ(budget.Held(), 14 * kMiB);
  budget.LeaveLarge(first);
  EXPECT_TRUE(budget.TakeForOldest(second, 0, 1 * kMiB));
  budget.LeaveLarge(second);
  budget.Give(15 * kMiB);
  EXPECT_EQ(budget.Held(), 0u);
}

}  // namespace
