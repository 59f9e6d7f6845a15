#pragma once
// Stacks for tasks: mapped with a guard page below them (an overflow faults
// instead of corrupting memory) and reused per thread, so starting a task costs
// no system call once a few have run.
#include <boost/context/stack_context.hpp>
#include <cstddef>

namespace fiber::detail {

inline constexpr size_t kTaskStackBytes = 256 * 1024;

class PooledStack {
 public:
  boost::context::stack_context allocate();
  void deallocate(boost::context::stack_context& stack) noexcept;
};

}  // namespace fiber::detail
