#pragma once
// Tasks on an Asio event loop: each runs on a stack of its own, and the waiting
// primitives of fiber.hpp suspend it instead of blocking the loop's thread.
// Asio is included here: for the HTTP server's sources only.
#include <boost/asio/io_context.hpp>
#include <functional>

namespace fiber {

// Starts `body` as a task on `loop` (it begins when the loop runs it). An
// exception escaping `body` leaves the loop's run() (the caller reports it).
void Spawn(boost::asio::io_context& loop, std::function<void()> body);

}  // namespace fiber
