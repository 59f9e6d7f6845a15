#include "internal/controllers/page_answer.hpp"

#include <chrono>

namespace controllers {
namespace {

// The text takes its room ahead in steps of this much, so that small answers
// ask the budget once.
constexpr size_t kStep = 64 * 1024;
// Past this, an answer is large: the oldest large one goes first when room is short.
constexpr size_t kLarge = 1024 * 1024;

}  // namespace

PageAnswer::PageAnswer(web::MemoryBudget* budget) : budget_(budget) {
  models::WriteListHead(writer_);
}

PageAnswer::~PageAnswer() {
  if (!budget_) return;
  if (taken_ > 0) budget_->Give(taken_);
  if (large_) budget_->LeaveLarge(*large_);
}

// The text's capacity is what it takes: when the text grows, its old and new
// buffers are both resident while it is copied, the new one twice the old.
core::Result<void> PageAnswer::Take() {
  const size_t size = writer_.Capacity();
  if (!budget_ || size <= taken_) return {};
  const size_t more = size - taken_ + kStep;
  if (!large_ && taken_ >= kLarge) large_ = budget_->EnterLarge();
  if (!budget_->TryTake(more) && !(large_ && budget_->TakeForOldest(*large_, taken_, more))) {
    // The text and its room go at once, not after the rest of the rows were
    // read and dropped: the other answers may need them meanwhile.
    writer_ = json::Writer();
    budget_->Give(taken_);
    taken_ = 0;
    return core::Fail(core::ErrorKind::kBusy, std::string(core::kBusyText),
                      std::chrono::seconds(1));
  }
  taken_ += more;
  return {};
}

std::string PageAnswer::Finish(int64_t total, const Paging& paging) {
  models::WriteListTail(writer_, total, paging.page, TotalPages(total, paging.limit), paging.limit);
  return writer_.Take();
}

}  // namespace controllers
