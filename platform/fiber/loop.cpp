// The event-loop implementation of tasks: stackful coroutines (asio::spawn on
// Boost.Context) whose waits are Asio operations on the task's own loop.
#include "platform/fiber/loop.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

#include "platform/fiber/stack.hpp"
#include "platform/fiber/task.hpp"

namespace fiber {
namespace {

namespace asio = boost::asio;

void SpawnOn(const asio::any_io_executor& ex, std::function<void()> body);

// A descriptor registered with one loop's reactor. Release, not close: the
// descriptor belongs to its owner (a database connection).
class LoopWatch final : public Watch {
 public:
  LoopWatch(const asio::any_io_executor& ex, int fd)
      : context_(&asio::query(ex, asio::execution::context)), fd_(fd), d_(ex, fd) {}
  ~LoopWatch() override { d_.release(); }

  // Compares the execution context, not the executor, so tasks on the same loop can share one
  // registration.
  bool Fits(const asio::execution_context* context, int fd) const {
    return context_ == context && fd_ == fd;
  }
  asio::posix::stream_descriptor& Descriptor() { return d_; }

 private:
  const asio::execution_context* context_;
  int fd_;
  asio::posix::stream_descriptor d_;
};

class LoopTask final : public detail::Task {
 public:
  explicit LoopTask(asio::yield_context& yield) : yield_(yield) {}

  // The waker and the timer race for `fired`: the first to set it decides the result and the other
  // does nothing. If resume is called just before the deadline and the timer's handler runs ahead
  // of the posted one, Suspend still returns true.
  bool Suspend(std::optional<Clock::time_point> deadline,
               const std::function<void(std::function<void()>)>& arm) override {
    // Held by the timer's handler and the resume function, either of which may outlive the Suspend
    // call.
    struct Suspension {
      explicit Suspension(const asio::any_io_executor& ex) : timer(ex) {}
      std::atomic<bool> fired{false};
      asio::steady_timer timer;
      std::function<void(bool)> complete;
    };
    asio::any_io_executor ex = yield_.get_executor();
    // While this task is suspended the thread runs other handlers, which must not find it as the
    // current task; the pointer is set again on resumption.
    detail::SetCurrent(nullptr);
    bool woken = asio::async_initiate<asio::yield_context, void(bool)>(
        [&](auto handler) {
          auto state = std::make_shared<Suspension>(ex);
          // std::function needs a copyable callable, which a completion handler need not be, so
          // the handler sits behind a shared pointer.
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          state->complete = [shared](bool w) { std::move (*shared)(w); };
          if (deadline) {
            state->timer.expires_at(*deadline);
            state->timer.async_wait([state](const boost::system::error_code& ec) {
              if (ec || state->fired.exchange(true)) return;
              // Moved out before the call, so the handler does not stay in a state that the
              // waker's resume function may still hold.
              auto complete = std::move(state->complete);
              complete(false);
            });
          }
          // Resumes through the loop, whichever thread calls it.
          arm([state, ex] {
            if (state->fired.exchange(true)) return;
            // A timer must not be used from two threads at once, so it is cancelled on the loop.
            // Posting also keeps a resume called inside `arm` from continuing the task there.
            asio::post(ex, [state] {
              state->timer.cancel();
              auto complete = std::move(state->complete);
              complete(true);
            });
          });
        },
        yield_);
    detail::SetCurrent(this);
    return woken;
  }

  int WaitFd(int fd, int events, std::chrono::milliseconds timeout,
             std::unique_ptr<Watch>& watch) override {
    asio::any_io_executor ex = yield_.get_executor();
    auto* w = dynamic_cast<LoopWatch*>(watch.get());
    // A null watch, or one for another loop or descriptor, is replaced; otherwise the registration
    // carries over from one wait to the next.
    if (!w || !w->Fits(&asio::query(ex, asio::execution::context), fd)) {
      watch.reset();  // leaves the previous loop's reactor first
      auto fresh = std::make_unique<LoopWatch>(ex, fd);
      w = fresh.get();
      watch = std::move(fresh);
    }
    // Only one direction is awaited; Connector/C asks for one at a time.
    const auto type = (events & kWritable) ? asio::posix::descriptor_base::wait_write
                                           : asio::posix::descriptor_base::wait_read;
    // Cancelling cannot recall a timer handler that is already queued, so one may run after WaitFd
    // has returned. The shared state is still there for it, and `done` stops it from touching `d`.
    struct Deadline {
      bool done = false;
      bool expired = false;
      asio::posix::stream_descriptor* d;
    };
    auto state = std::make_shared<Deadline>();
    state->d = &w->Descriptor();
    std::optional<asio::steady_timer> timer;
    // A negative timeout sets no timer and waits without limit; zero sets one that is due at once.
    if (timeout.count() >= 0) {
      timer.emplace(ex, timeout);
      timer->async_wait([state](const boost::system::error_code& ec) {
        if (ec || state->done) return;
        state->expired = true;
        state->d->cancel();
      });
    }
    boost::system::error_code ec;
    detail::SetCurrent(nullptr);
    // With `ec` bound, a cancelled wait returns here instead of throwing; `expired`, not `ec`,
    // then decides the result.
    w->Descriptor().async_wait(type, yield_[ec]);
    detail::SetCurrent(this);
    state->done = true;
    if (timer) timer->cancel();
    if (state->expired) return kTimedOut;
    return (events & kWritable) ? kWritable : kReadable;
  }

  // The new task starts from the loop, not nested in this one: a spawn may run
  // its body at once, up to its first wait, on this task's stack and thread.
  void Start(std::function<void()> body) override {
    asio::any_io_executor ex = yield_.get_executor();
    asio::post(ex, [ex, body = std::move(body)]() mutable { SpawnOn(ex, std::move(body)); });
  }

 private:
  asio::yield_context& yield_;
};

void SpawnOn(const asio::any_io_executor& ex, std::function<void()> body) {
  asio::spawn(
      ex, std::allocator_arg, detail::PooledStack(),
      [body = std::move(body)](asio::yield_context yield) {
        LoopTask task(yield);
        // Declared after `task`, so it is destroyed first: the pointer is cleared before the task
        // goes, also when `body` throws.
        struct Scope {
          explicit Scope(LoopTask* t) { detail::SetCurrent(t); }
          ~Scope() { detail::SetCurrent(nullptr); }
        } scope(&task);
        body();
      },
      [](std::exception_ptr failure) {
        if (failure) std::rethrow_exception(failure);
      });
}

}  // namespace

void Spawn(asio::io_context& loop, std::function<void()> body) {
  SpawnOn(loop.get_executor(), std::move(body));
}

void Go(std::function<void()> body) {
  // Outside a task there is no loop to start on, so `body` gets a thread of its own, where waits
  // block and an escaping exception terminates the process.
  if (detail::Task* task = detail::Current()) return task->Start(std::move(body));
  std::thread(std::move(body)).detach();
}

}  // namespace fiber
