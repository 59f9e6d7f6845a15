/*
 * Turns a service error into an HTTP answer, with the status taken from the error's kind.
 */
#include "internal/controllers/answer.hpp"

namespace controllers {

int StatusOf(core::ErrorKind kind) {
  switch (kind) {
    case core::ErrorKind::kThrottled:
      return 429;
    case core::ErrorKind::kBusy:
      return 503;
    // Spelled out without a default label, so compilers that warn about unhandled enumerators
    // point here when a kind is added.
    case core::ErrorKind::kInvalid:
    case core::ErrorKind::kNotFound:
    case core::ErrorKind::kUnavailable:
    case core::ErrorKind::kBrokenConnection:
    case core::ErrorKind::kUnknownOutcome:
      break;
  }
  return 400;
}

void AnswerError(web::Context& c, const core::Error& error) {
  if (error.retry_after)
    c.res.Header().Set("Retry-After", std::to_string(error.retry_after->count()));
  c.JSON(StatusOf(error.kind), json::ErrorBody(error.message));
}

}  // namespace controllers
