/*
 * Catches what the rest of the chain throws, reports it, and answers 500 unless the response is
 * already committed.
 */
#include "platform/web/middleware.hpp"
#include "platform/web/panic.hpp"

namespace web {

Handler Recovery() {
  return [](Context& c) {
    try {
      c.Next();
    } catch (...) {
      ReportPanic(CurrentExceptionText());
      if (c.res.Committed()) {
        c.Abort();
      } else {
        c.AbortWithStatus(500);
      }
    }
  };
}

}  // namespace web
