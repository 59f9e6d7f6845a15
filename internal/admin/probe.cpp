#include <thread>

#include "internal/admin/admin.hpp"

namespace admin {

std::optional<std::string> DatabaseProbe::Check() {
  std::shared_future<core::Result<void>> ping;
  {
    std::lock_guard lock(mu_);
    if (!pending_.valid() || pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      auto promise = std::make_shared<std::promise<core::Result<void>>>();
      pending_ = promise->get_future().share();
      std::thread([db = db_, promise] { promise->set_value(db->Ping()); }).detach();
    }
    ping = pending_;
  }
  if (ping.wait_for(deadline_) != std::future_status::ready)
    return "database: no answer to a ping within " + std::to_string(deadline_.count()) + " ms";
  const core::Result<void>& result = ping.get();
  if (!result) return "database: " + result.error().message;
  return std::nullopt;
}

}  // namespace admin
