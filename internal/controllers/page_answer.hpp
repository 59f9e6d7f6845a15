#pragma once
// A list answer written while the page's rows arrive from the database: each
// record goes into the answer's text as it comes (no collected rows or records,
// no second copy of the text), and the text takes its room from the memory
// budget as it grows, so an answer too large for what is left is refused with
// 503 instead of being held.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "internal/controllers/paging.hpp"
#include "internal/models/envelope.hpp"
#include "platform/core/error.hpp"
#include "platform/json/writer.hpp"
#include "platform/web/budget.hpp"
#include "platform/web/context.hpp"

namespace controllers {

class PageAnswer {
 public:
  // A null budget bounds nothing.
  explicit PageAnswer(web::MemoryBudget* budget);
  ~PageAnswer();  // gives back what the text took
  PageAnswer(const PageAnswer&) = delete;
  PageAnswer& operator=(const PageAnswer&) = delete;

  // Appends one record; fails with a busy error (503, Retry-After: 1) when the
  // budget has no room for the text.
  template <class Record>
  core::Result<void> Add(const Record& record) {
    WriteJSON(writer_, record);
    return Take();
  }
  // The whole envelope: the records, then total, page, totalPage and pageSize.
  std::string Finish(int64_t total, const Paging& paging);

 private:
  core::Result<void> Take();
  web::MemoryBudget* budget_;
  json::Writer writer_;
  size_t taken_ = 0;
  std::optional<uint64_t> large_;  // the budget's ticket once the text is large
};

// A list handler after its filters are read, as ServeList but written in one
// pass: paging, then `each(paging, answer)`, which hands the page's records to
// answer.Add as they arrive, then the count query `total()`, then 200 with the
// envelope. A failed page query (or a refusal for the budget) answers its
// error; a failed count also writes the line "error : list".
template <class EachFn, class TotalFn>
void ServePage(web::Context& c, EachFn&& each, TotalFn&& total) {
  auto paging = ReadPaging(c);
  if (!paging) return;
  PageAnswer answer(c.req.budget);
  if (auto read = each(*paging, answer); !read) {
    AnswerError(c, read.error());
    return;
  }
  auto count = total();
  if (!count) {
    FailList(c, count.error());
    return;
  }
  c.JSON(200, answer.Finish(*count, *paging));
}

}  // namespace controllers
