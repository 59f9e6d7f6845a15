#include "platform/web/loops.hpp"

#include <boost/asio/post.hpp>
#include <future>

#include "platform/console/console.hpp"
#include "platform/web/limits.hpp"
#include "platform/web/loops_impl.hpp"
#include "platform/web/panic.hpp"

namespace web {
namespace {

// A failure that escapes a handler is reported and the loop goes on. The
// console lines of a turn go out in one hand-over, posted behind the handlers
// that are ready when the first line is written.
void RunLoop(boost::asio::io_context& ioc) {
  console::HoldLinesPerTurn([&ioc](void (*hand_over)()) { boost::asio::post(ioc, hand_over); });
  while (true) {
    try {
      ioc.run();
      return;
    } catch (...) {
      ReportPanic(CurrentExceptionText());
    }
  }
}

}  // namespace

EventLoops::EventLoops(unsigned count) : impl_(std::make_unique<Impl>()) {
  if (count == 0) count = UsableCores();
  for (unsigned i = 0; i < count; ++i) {
    auto& ioc = *impl_->contexts.emplace_back(std::make_unique<boost::asio::io_context>(1));
    impl_->work.push_back(boost::asio::make_work_guard(ioc));
    impl_->threads.emplace_back([&ioc] { RunLoop(ioc); });
  }
}

// The loops finish what is queued (the last steps of tasks) and return on their own.
EventLoops::~EventLoops() {
  impl_->work.clear();
  for (auto& t : impl_->threads) t.join();
}

unsigned EventLoops::Count() const { return static_cast<unsigned>(impl_->contexts.size()); }

void EventLoops::Impl::RunOnEach(const std::function<void(boost::asio::io_context&)>& step) {
  for (auto& ioc : contexts) {
    std::promise<void> ran;
    boost::asio::post(*ioc, [&] {
      step(*ioc);
      ran.set_value();
    });
    ran.get_future().wait();
  }
}

}  // namespace web
