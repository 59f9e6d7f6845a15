/*
 * Turns a caught exception into text and writes a report with a stack trace to standard error. A
 * catch block passes the result of CurrentExceptionText to ReportPanic, which appends StackTrace,
 * and that runs each frame through Demangle. The trace shows where the exception was caught, not
 * where it was thrown: the stack is already unwound when a handler runs.
 */
#include "platform/web/panic.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <memory>

#include "platform/console/console.hpp"
#include "platform/text/stamp.hpp"

namespace web {
namespace {

// "binary(_ZN3fooEv+0x12) [0x...]" -> "binary(foo()+0x12) [0x...]" when the name demangles.
std::string Demangle(std::string_view frame) {
  size_t open = frame.find('(');
  size_t plus = frame.find('+', open == std::string_view::npos ? 0 : open);
  // Nothing between the two marks, as in "binary(+0x12) [0x...]", means no symbol to demangle.
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1)
    return std::string(frame);
  std::string mangled(frame.substr(open + 1, plus - open - 1));
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !name) return std::string(frame);
  std::string out(frame.substr(0, open + 1));
  out.append(name.get()).append(frame.substr(plus));
  return out;
}

std::string StackTrace() {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  // One malloc'd block holds the array and its strings, so a single free releases everything.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  std::string out;
  if (!symbols) return out;
  // Frame 0 is this function and frame 1 the report; the caller's frames follow.
  for (int i = 2; i < count; ++i) {
    out.append(Demangle(symbols.get()[i])).push_back('\n');
  }
  return out;
}

}  // namespace

std::string CurrentExceptionText() {
  try {
    // Rethrowing with no exception in flight would call std::terminate.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void ReportPanic(std::string_view what) {
  std::string report = "[Recovery] ";
  report.append(text::LocalStamp(text::kRequestStampGap))
      .append(" panic recovered:\n")
      .append(what)
      .push_back('\n');
  report.append(StackTrace());
  console::RawErr(report);
}

}  // namespace web
