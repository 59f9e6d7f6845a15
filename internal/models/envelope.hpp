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

// The envelope in two parts, for answers whose records are written as they
// arrive: what comes before the first record, and what follows the last.
inline void WriteListHead(json::Writer& w) { w.BeginObject().Key("data").BeginArray(); }
inline void WriteListTail(json::Writer& w, int64_t total, int64_t page, int64_t totalPage,
                          int64_t pageSize) {
  w.EndArray();
  w.Key("total").Int(total);
  w.Key("page").Int(page);
  w.Key("totalPage").Int(totalPage);
  w.Key("pageSize").Int(pageSize);
  w.EndObject();
}

template <class Record>
void WriteJSON(json::Writer& w, const ListResponse<Record>& r) {
  WriteListHead(w);
  for (const auto& record : r.data) WriteJSON(w, record);
  WriteListTail(w, r.total, r.page, r.totalPage, r.pageSize);
}

}  // namespace models
