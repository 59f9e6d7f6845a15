#pragma once
// The one place that writes standard output: a thread of its own takes the
// finished lines of every other thread and writes them with as few system
// calls as it can, so that no event loop ever waits for standard output.
//
// Threads come in two kinds. An event loop's thread holds its lines in a
// buffer of its own (one mutex it alone takes on the hot path, no system call)
// and hands them over once per turn of its loop; when standard output has
// stalled and kWaitingLimit bytes wait already, a hand-over is dropped whole
// and its lines are counted (a notice line reports them once output moves
// again). The writer thread writes what it has, then collects for 1 ms before
// it writes again, and is woken only from its idle sleep: a busy process makes
// about a thousand writes and wake-ups a second, whatever its request rate.
// Every other thread (start-up, shutdown, tests) hands each line over
// at once and waits until it is written, as a plain write would, but no longer
// than kStallLimit without progress.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace console::detail {

// Bytes waiting for the writer thread beyond which held lines are dropped.
inline constexpr size_t kWaitingLimit = size_t{4} << 20;
// How long a waiting caller (a flush, a line of a non-loop thread) waits while
// standard output takes nothing.
inline constexpr std::chrono::seconds kStallLimit{5};

// Writes `line` (one or more whole lines) in the way the calling thread's kind asks.
void Emit(std::string_view line);

// See console::HoldLinesPerTurn.
void HoldLinesPerTurn(std::function<void(void (*)())> after_turn);
// See console::Flush.
void Flush();
// See console::DroppedLines.
uint64_t DroppedLines();

// The notice line for `dropped` lines, in the console's format (console.cpp).
std::string DroppedNotice(uint64_t dropped);

}  // namespace console::detail
