/*
 * Counts attempts in one table keyed by client address, under a mutex. Admit begins an attempt,
 * and the Attempt it returns ends it once, as counted through Counted or as not counted by its
 * destructor. The throttle must outlive its Attempts, which reach its table through a plain
 * pointer.
 */
#include "internal/services/registration_throttle.hpp"

#include <utility>

namespace services {

using Outcome = AttemptCounters::Outcome;

RegistrationThrottle::RegistrationThrottle(RegistrationLimits limits, Clock clock)
    : clock_(std::move(clock)), addresses_(limits.per_address, limits.window, kMaxAddresses) {}

std::expected<RegistrationThrottle::Attempt, std::chrono::seconds> RegistrationThrottle::Admit(
    std::string_view address) {
  const auto now = clock_();
  std::string key(address);
  std::lock_guard lock(mutex_);
  // Check and begin share one lock, so concurrent calls cannot both take the last free place.
  if (auto wait = addresses_.Refusal(key, now)) return std::unexpected(*wait);
  addresses_.Begin(key, now);
  return Attempt(this, std::move(key));
}

size_t RegistrationThrottle::Addresses() const {
  std::lock_guard lock(mutex_);
  return addresses_.Size();
}

RegistrationThrottle::Attempt::Attempt(RegistrationThrottle* throttle, std::string address)
    : throttle_(throttle), address_(std::move(address)) {}

RegistrationThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)), address_(std::move(other.address_)) {}

RegistrationThrottle::Attempt::~Attempt() { End(Outcome::kNotCounted); }

void RegistrationThrottle::Attempt::Counted() { End(Outcome::kCounted); }

void RegistrationThrottle::Attempt::End(Outcome outcome) {
  // Makes the destructor harmless after Counted and on a moved-from Attempt.
  if (!throttle_) return;
  const auto now = throttle_->clock_();
  std::lock_guard lock(throttle_->mutex_);
  throttle_->addresses_.End(address_, outcome, now);
  throttle_ = nullptr;
}

}  // namespace services
