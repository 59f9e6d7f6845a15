/*
 * Hands out task stacks from a per-thread list and maps a new one only when that list is empty. A
 * finished task's stack joins the list of the thread that frees it, so no lock is needed.
 */
#include "platform/fiber/stack.hpp"

#include <boost/context/protected_fixedsize_stack.hpp>
#include <vector>

namespace fiber::detail {
namespace {

// Stacks kept per thread for reuse; more are unmapped when tasks end.
constexpr size_t kKeptPerThread = 64;

struct Kept {
  std::vector<boost::context::stack_context> stacks;
  ~Kept() {
    boost::context::protected_fixedsize_stack allocator(kTaskStackBytes);
    for (auto& s : stacks) allocator.deallocate(s);
  }
};

Kept& ThreadStacks() {
  thread_local Kept kept;
  return kept;
}

}  // namespace

boost::context::stack_context PooledStack::allocate() {
  Kept& kept = ThreadStacks();
  if (!kept.stacks.empty()) {
    boost::context::stack_context s = kept.stacks.back();
    kept.stacks.pop_back();
    return s;
  }
  return boost::context::protected_fixedsize_stack(kTaskStackBytes).allocate();
}

void PooledStack::deallocate(boost::context::stack_context& stack) noexcept {
  Kept& kept = ThreadStacks();
  if (kept.stacks.size() < kKeptPerThread) {
    kept.stacks.push_back(stack);
    return;
  }
  // A fresh allocator can free any of these stacks because all are mapped with the same
  // kTaskStackBytes.
  boost::context::protected_fixedsize_stack(kTaskStackBytes).deallocate(stack);
}

}  // namespace fiber::detail
