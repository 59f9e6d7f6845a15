#pragma once
// How long a request may take to arrive and its answer to leave. An idle
// connection has no time limit.
#include <chrono>

namespace web {

struct Deadlines {
  std::chrono::milliseconds head{60'000};         // from the head's first byte to its end
  std::chrono::milliseconds body_stall{60'000};   // between two reads of the body
  std::chrono::milliseconds write_stall{60'000};  // between two writes of the answer
};

}  // namespace web
