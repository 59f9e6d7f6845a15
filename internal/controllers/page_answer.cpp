#include "internal/controllers/page_answer.hpp"

#include <chrono>

namespace controllers {
namespace {

// The text takes its room ahead in steps of this much, so that small answers
// ask the budget once.
constexpr size_t kStep = 64 * 1024;

}  // namespace

PageAnswer::PageAnswer(web::MemoryBudget* budget) : budget_(budget) {
  models::WriteListHead(writer_);
}

PageAnswer::~PageAnswer() {
  if (budget_ && taken_ > 0) budget_->Give(taken_);
}

core::Result<void> PageAnswer::Take() {
  const size_t size = writer_.str().size();
  if (!budget_ || size <= taken_) return {};
  const size_t more = size - taken_ + kStep;
  if (!budget_->TryTake(more))
    return core::Fail(core::ErrorKind::kBusy, std::string(core::kBusyText),
                      std::chrono::seconds(1));
  taken_ += more;
  return {};
}

std::string PageAnswer::Finish(int64_t total, const Paging& paging) {
  models::WriteListTail(writer_, total, paging.page, TotalPages(total, paging.limit), paging.limit);
  return writer_.Take();
}

}  // namespace controllers
