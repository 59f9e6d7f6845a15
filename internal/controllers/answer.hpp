#pragma once
// The two answer shapes every content handler writes.
#include <string>
#include <string_view>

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

// 400 with the error body {"error": message}.
inline void BadRequest(web::Context& c, std::string_view message) {
  c.JSON(400, json::ErrorBody(message));
}

}  // namespace controllers
