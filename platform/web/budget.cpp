#include "platform/web/budget.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace web {
namespace {

// Released bytes after which a trim pass runs, and the least time between two.
constexpr size_t kTrimAfter = 16 * 1024 * 1024;
constexpr std::chrono::seconds kTrimPause{1};

constexpr size_t kMaxDefault = 512 * 1024 * 1024;

// A cgroup limit file's value; 0 for "max", a missing file or an unreadable one.
size_t ReadLimitFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return 0;
  size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// The memory limit of the cgroup this process runs in (v2, else v1); 0: none.
size_t CgroupLimit() {
  std::ifstream self("/proc/self/cgroup");
  std::string line;
  while (std::getline(self, line)) {
    if (line.rfind("0::", 0) != 0) continue;
    if (size_t limit = ReadLimitFile("/sys/fs/cgroup" + line.substr(3) + "/memory.max"))
      return limit;
  }
  if (size_t limit = ReadLimitFile("/sys/fs/cgroup/memory.max")) return limit;
  // cgroup v1 writes a huge number for "no limit".
  size_t v1 = ReadLimitFile("/sys/fs/cgroup/memory/memory.limit_in_bytes");
  return v1 >= (size_t{1} << 60) ? 0 : v1;
}

}  // namespace

void ReturnLargeBlocksAtOnce() { ::mallopt(M_MMAP_THRESHOLD, 64 * 1024); }

size_t DefaultMemoryBudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  size_t memory = pages > 0 && page > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(page)
                                        : size_t{4} * kMaxDefault;
  if (size_t limit = CgroupLimit(); limit > 0) memory = std::min(memory, limit);
  return std::min(memory / 4, kMaxDefault);
}

MemoryBudget::MemoryBudget(size_t limit)
    : limit_(limit),
      low_(limit - limit / 16),
      trimmer_([this](std::stop_token stop) { TrimLoop(stop); }) {}

MemoryBudget::~MemoryBudget() {
  trimmer_.request_stop();
  trim_wake_.notify_all();
}

bool MemoryBudget::TryTake(size_t bytes) {
  size_t held = held_.load(std::memory_order_relaxed);
  do {
    if (held + bytes > limit_) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

void MemoryBudget::Give(size_t bytes) { Sub(bytes); }

uint64_t MemoryBudget::EnterLarge() {
  std::lock_guard lock(large_mu_);
  large_.insert(next_ticket_);
  return next_ticket_++;
}

void MemoryBudget::LeaveLarge(uint64_t ticket) {
  std::lock_guard lock(large_mu_);
  large_.erase(ticket);
}

bool MemoryBudget::TakeForOldest(uint64_t ticket, size_t own, size_t bytes) {
  if (own + bytes > limit_) return false;
  {
    std::lock_guard lock(large_mu_);
    if (large_.empty() || *large_.begin() != ticket) return false;
  }
  Add(bytes);
  return true;
}

void MemoryBudget::Add(size_t bytes) { held_.fetch_add(bytes, std::memory_order_relaxed); }

void MemoryBudget::Sub(size_t bytes) {
  // Sequentially consistent with Park and MayRead's second look, so that a
  // reader parked as the total drops is woken by one of them.
  const size_t now = held_.fetch_sub(bytes) - bytes;
  if (any_parked_.load() && now <= limit_) WakeParked();
  const size_t freed = freed_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  if (freed >= kTrimAfter && freed - bytes < kTrimAfter) trim_wake_.notify_one();
}

void MemoryBudget::Register(BudgetShard& shard) {
  std::lock_guard lock(mu_);
  shards_.push_back(&shard);
}

void MemoryBudget::Unregister(BudgetShard& shard) {
  std::lock_guard lock(mu_);
  std::erase(shards_, &shard);
}

void MemoryBudget::Park(BudgetAccount& account) {
  std::lock_guard lock(mu_);
  if (account.parked_) return;
  account.parked_entry_ = parked_.insert(parked_.end(), &account);
  account.parked_ = true;
  any_parked_.store(true);
}

void MemoryBudget::Unpark(BudgetAccount& account) {
  std::lock_guard lock(mu_);
  if (!account.parked_) return;
  parked_.erase(account.parked_entry_);
  account.parked_ = false;
}

// The wakes only post to the accounts' loops, so they run under the lock that
// keeps the accounts alive.
void MemoryBudget::WakeParked() {
  std::lock_guard lock(mu_);
  any_parked_.store(false);
  for (BudgetAccount* account : parked_) {
    account->parked_ = false;
    account->wake_();
  }
  parked_.clear();
}

void MemoryBudget::Shed() {
  std::lock_guard lock(mu_);
  const size_t held = held_.load(std::memory_order_relaxed);
  if (held <= limit_) return;
  const size_t excess = held - low_;
  std::vector<std::unique_lock<std::mutex>> locks;
  struct Cursor {
    std::list<BudgetAccount*>::iterator at, end;
  };
  std::vector<Cursor> cursors;
  for (BudgetShard* shard : shards_) {
    locks.emplace_back(shard->mu);
    cursors.push_back({shard->reading.begin(), shard->reading.end()});
  }
  // The oldest first across the loops; ones refused already count as covered.
  size_t covered = 0;
  while (covered < excess) {
    Cursor* oldest = nullptr;
    for (Cursor& c : cursors) {
      if (c.at != c.end && (!oldest || (*c.at)->since_ < (*oldest->at)->since_)) oldest = &c;
    }
    if (!oldest) break;
    BudgetAccount& account = **oldest->at++;
    covered += account.held_.load(std::memory_order_relaxed);
    if (!account.refused_.exchange(true, std::memory_order_acq_rel)) account.wake_();
  }
}

// After a large release, trims once a second for as long as anything more is
// released, so the tail of a release is not kept until the next large one.
void MemoryBudget::TrimLoop(std::stop_token stop) {
  std::unique_lock lock(trim_mu_);
  while (!stop.stop_requested()) {
    trim_wake_.wait(lock, stop,
                    [&] { return freed_.load(std::memory_order_relaxed) >= kTrimAfter; });
    while (!stop.stop_requested() && freed_.exchange(0, std::memory_order_relaxed) > 0) {
      ::malloc_trim(0);
      trims_.fetch_add(1, std::memory_order_relaxed);
      trim_wake_.wait_for(lock, stop, kTrimPause, [] { return false; });
    }
  }
}

BudgetAccount::BudgetAccount(MemoryBudget* budget, BudgetShard* shard, std::function<void()> wake)
    : budget_(budget), shard_(shard), wake_(std::move(wake)) {}

BudgetAccount::~BudgetAccount() {
  if (!budget_) return;
  EndReading();
  budget_->Unpark(*this);
  Hold(0);
}

void BudgetAccount::Hold(size_t bytes) {
  if (!budget_) return;
  const size_t before = held_.exchange(bytes, std::memory_order_relaxed);
  if (bytes == before) return;
  if (bytes > before)
    budget_->Add(bytes - before);
  else
    budget_->Sub(before - bytes);
}

void BudgetAccount::BeginReading() {
  if (!budget_ || reading_) return;
  refused_.store(false, std::memory_order_relaxed);
  since_ = std::chrono::steady_clock::now();
  std::lock_guard lock(shard_->mu);
  reading_entry_ = shard_->reading.insert(shard_->reading.end(), this);
  reading_ = true;
}

void BudgetAccount::EndReading() {
  if (!budget_ || !reading_) return;
  std::lock_guard lock(shard_->mu);
  shard_->reading.erase(reading_entry_);
  reading_ = false;
}

bool BudgetAccount::MayRead() {
  if (!budget_ || budget_->Held() <= budget_->Limit()) return true;
  budget_->Park(*this);
  budget_->Shed();
  // The total may have dropped before this one was parked.
  if (budget_->held_.load() <= budget_->limit_) budget_->WakeParked();
  return false;
}

}  // namespace web
