#pragma once
// The answer shapes every content handler writes.
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/json/writer.hpp"
#include "platform/web/context.hpp"

namespace controllers {

// The compact JSON text of a record (anything with a WriteJSON overload).
template <class Record>
std::string ToJSON(const Record& record) {
  json::Writer w;
  WriteJSON(w, record);
  return w.Take();
}

// The status that answers an error of `kind`: 429 when throttled, 503 when a
// queue is full, 400 for everything else (a missing record and database
// failures included).
int StatusOf(core::ErrorKind kind);

// Answers `error`: its status, Retry-After when it has one, and the error body
// {"error": message}.
void AnswerError(web::Context& c, const core::Error& error);

// 400 with the error body {"error": message}, for input the handler refuses.
inline void BadRequest(web::Context& c, std::string_view message) {
  AnswerError(c, core::Error(std::string(message)));
}

}  // namespace controllers
