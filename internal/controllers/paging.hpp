#pragma once
// The paging convention of the list endpoints: the query parameters page and
// limit, the row window they select, and the answer envelope.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/controllers/answer.hpp"
#include "platform/core/error.hpp"
#include "platform/json/writer.hpp"
#include "platform/web/context.hpp"

namespace controllers {

// Decimal text with an optional leading '+' or '-' to a 64-bit signed integer.
// Errors quote the text: `parsing "abc": invalid syntax`,
// `parsing "99999999999999999999": value out of range`.
core::Result<int64_t> ParseInt64(std::string_view text);

// The text in double quotes with '"' and '\' escaped and bytes outside
// printable ASCII written as \xHH.
std::string QuoteText(std::string_view text);

struct Paging {
  int64_t page = 1;
  int64_t limit = 10;
};

// Reads page (default "1") and limit (default "10") from the query. A
// parameter that is present but empty does not convert. A limit of 0 and a
// window whose offset leaves the 64-bit range are refused as well. On failure
// the 400 answer is already written and nullopt is returned.
std::optional<Paging> ReadPaging(web::Context& c);

// Whole pages plus one: 25 rows at limit 10 give 3, 20 rows also give 3.
inline int64_t TotalPages(int64_t total, int64_t limit) { return total / limit + 1; }

// Fills a list envelope record (data, total, page, totalPage, pageSize).
template <class Envelope, class Record>
Envelope MakeEnvelope(std::vector<Record> data, int64_t total, const Paging& paging) {
  Envelope e;
  e.data = std::move(data);
  e.total = total;
  e.page = paging.page;
  e.totalPage = TotalPages(total, paging.limit);
  e.pageSize = paging.limit;
  return e;
}

// Writes "error : list" and answers the error.
void FailList(web::Context& c, const core::Error& error);

// A list handler after its filters are read: paging, then the page query
// `list()`, then the count query `total()`, then 200 with `render(rows, total,
// paging)`. A failed page query answers 400 with its text; a failed count also
// writes the line "error : list".
template <class ListFn, class TotalFn, class RenderFn>
void ServeList(web::Context& c, ListFn&& list, TotalFn&& total, RenderFn&& render) {
  auto paging = ReadPaging(c);
  if (!paging) return;
  auto rows = list(*paging);
  if (!rows) {
    AnswerError(c, rows.error());
    return;
  }
  auto count = total();
  if (!count) {
    FailList(c, count.error());
    return;
  }
  c.JSON(200, render(std::move(*rows), *count, *paging));
}

}  // namespace controllers
