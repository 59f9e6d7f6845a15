/*
 * Keeps one task pointer per thread; null means that code there runs outside any task.
 */
#include "platform/fiber/task.hpp"

namespace fiber {
namespace detail {
namespace {
thread_local Task* current = nullptr;
}  // namespace

Task* Current() { return current; }
void SetCurrent(Task* task) { current = task; }

}  // namespace detail

bool InTask() { return detail::Current() != nullptr; }

}  // namespace fiber
