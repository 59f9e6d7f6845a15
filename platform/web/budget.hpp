#pragma once
// One process-wide bound on the bytes held on behalf of clients: unfinished
// request heads and bodies, and answers being built or written. Past it,
// connections with unfinished requests stop reading and the oldest of them are
// refused until the total is back under a low mark; requests already being
// served are never cut. Freed memory is handed back to the system by a trim
// step once enough of it was released.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace web {

class BudgetAccount;

// What one event loop lists of its connections that are reading a request, in
// the order their requests began (touched by that loop and by a shedding pass).
struct BudgetShard {
  std::mutex mu;
  std::list<BudgetAccount*> reading;
};

class MemoryBudget {
 public:
  // `limit` bytes; shedding brings the total to a low mark 1/16 below it, so
  // that the readers it wakes have room to go on.
  explicit MemoryBudget(size_t limit);
  ~MemoryBudget();
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  size_t Limit() const { return limit_; }
  size_t Held() const { return held_.load(std::memory_order_relaxed); }

  // For answers being built: takes `bytes` when the total stays within the
  // limit, else takes nothing and returns false.
  bool TryTake(size_t bytes);
  // Gives back what TryTake or TakeForOldest took.
  void Give(size_t bytes);

  // Large answers register, so that several of them cannot starve one
  // another: the oldest registered may take room past what the others hold
  // (they are refused at their next take), as long as it alone stays within
  // the limit with `own` bytes taken already.
  uint64_t EnterLarge();
  void LeaveLarge(uint64_t ticket);
  bool TakeForOldest(uint64_t ticket, size_t own, size_t bytes);

  // Trim passes run so far (the memory handed back to the system).
  size_t Trims() const { return trims_.load(std::memory_order_relaxed); }

  // Shards are made per event loop and stay registered while they live.
  void Register(BudgetShard& shard);
  void Unregister(BudgetShard& shard);

 private:
  friend class BudgetAccount;
  void Add(size_t bytes);
  void Sub(size_t bytes);
  // Over the limit: refuses the oldest readers until what they hold covers the excess.
  void Shed();
  // Parks a reader until the total is within the limit again.
  void Park(BudgetAccount& account);
  void Unpark(BudgetAccount& account);
  void WakeParked();
  void TrimLoop(std::stop_token stop);

  const size_t limit_;
  const size_t low_;
  std::atomic<size_t> held_{0};
  std::atomic<bool> any_parked_{false};
  std::mutex mu_;  // shards_, parked_
  std::vector<BudgetShard*> shards_;
  std::list<BudgetAccount*> parked_;
  std::mutex large_mu_;
  std::set<uint64_t> large_;      // tickets of the large answers in progress
  uint64_t next_ticket_ = 0;      // under large_mu_
  std::atomic<size_t> freed_{0};  // given back since the last trim
  std::atomic<size_t> trims_{0};
  std::mutex trim_mu_;
  std::condition_variable_any trim_wake_;
  std::jthread trimmer_;
};

// What one connection holds. Lives on the connection's loop; `wake` may be
// called from any thread and must only post work to that loop.
class BudgetAccount {
 public:
  // A null budget counts nothing and never pauses or refuses.
  BudgetAccount(MemoryBudget* budget, BudgetShard* shard, std::function<void()> wake);
  ~BudgetAccount();
  BudgetAccount(const BudgetAccount&) = delete;
  BudgetAccount& operator=(const BudgetAccount&) = delete;

  // Sets what the connection holds now.
  void Hold(size_t bytes);
  size_t Held() const { return held_.load(std::memory_order_relaxed); }

  // A request begins arriving: the account becomes a candidate for refusal,
  // younger than every other. EndReading: the request is complete (or refused).
  void BeginReading();
  void EndReading();

  // Whether the next read may go ahead. False when the budget is over its
  // limit: the account is parked, the oldest readers are refused, and `wake`
  // is called once the total is within the limit (or this one is refused).
  bool MayRead();
  bool Reading() const { return reading_; }
  // The budget chose this connection's request for refusal (wake was called).
  bool Refused() const { return refused_.load(std::memory_order_acquire); }

 private:
  friend class MemoryBudget;
  MemoryBudget* budget_;
  BudgetShard* shard_;
  std::function<void()> wake_;
  std::atomic<size_t> held_{0};  // read by shedding passes on other threads
  std::chrono::steady_clock::time_point since_;
  std::list<BudgetAccount*>::iterator reading_entry_;
  bool reading_ = false;
  std::list<BudgetAccount*>::iterator parked_entry_;  // under budget_->mu_
  bool parked_ = false;                               // under budget_->mu_
  std::atomic<bool> refused_{false};
};

// Makes the allocator map every block of 64 KiB or more on its own and unmap
// it when freed (glibc otherwise raises that threshold as such blocks are
// freed and then keeps them in per-thread arenas, where one thread cannot reuse
// what another freed): large bodies and answers go back to the system at once.
void ReturnLargeBlocksAtOnce();

// The default budget: a quarter of the memory the process may use (the cgroup
// limit memory.max when one is set, else the machine's physical memory), at
// most 512 MiB.
size_t DefaultMemoryBudget();

}  // namespace web
