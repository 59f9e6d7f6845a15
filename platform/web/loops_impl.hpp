#pragma once
// The Asio side of EventLoops, for the server's own sources.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/web/loops.hpp"

namespace web {

struct EventLoops::Impl {
  using Work = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
  std::vector<Work> work;
  std::vector<std::thread> threads;

  // Runs `step` on every loop and returns once each has run it, so that
  // whatever a loop had queued before has run too. Not from a loop thread.
  void RunOnEach(const std::function<void(boost::asio::io_context&)>& step);
};

}  // namespace web
