#pragma once
// The list envelope of the program and user lists: data, total, page, totalPage, pageSize.
#include <cstdint>
#include <vector>

#include "platform/json/writer.hpp"

namespace models {

template <class Response>
void WriteListEnvelope(json::Writer& w, const Response& r) {
  w.BeginObject().Key("data").BeginArray();
  for (const auto& record : r.data) WriteJSON(w, record);
  w.EndArray();
  w.Key("total").Int(r.total);
  w.Key("page").Int(r.page);
  w.Key("totalPage").Int(r.totalPage);
  w.Key("pageSize").Int(r.pageSize);
  w.EndObject();
}

}  // namespace models
