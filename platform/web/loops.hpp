#pragma once
// The event loops of the process, one thread each, made once and shared by the
// servers and by the database connections of their tasks (a connection's
// socket stays registered with the loop that used it last, also while it is
// idle in the pool, so the loops must outlive the pool's use of them).
#include <memory>

namespace web {

class EventLoops {
 public:
  // `count` 0: one loop per core this process may use (its CPU affinity).
  explicit EventLoops(unsigned count = 0);
  // Stops the loops and joins their threads.
  ~EventLoops();
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;

  unsigned Count() const;

  struct Impl;  // the loops themselves, for the server's sources (loops_impl.hpp)
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
