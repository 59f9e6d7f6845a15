#pragma once
// The list answer of the program and user lists: data, total, page, totalPage, pageSize.
#include <cstdint>
#include <vector>

#include "platform/json/writer.hpp"

namespace models {

template <class Record>
struct ListResponse {
  std::vector<Record> data;
  int64_t total = 0;
  int64_t page = 0;
  int64_t totalPage = 0;
  int64_t pageSize = 0;
};

template <class Record>
void WriteJSON(json::Writer& w, const ListResponse<Record>& r) {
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
