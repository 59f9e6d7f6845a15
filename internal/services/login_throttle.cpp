/*
 * Keeps two tables of attempt counters, one by client address and one by address and key together,
 * behind one mutex. Admit begins an attempt in both tables or in neither, and the Attempt it
 * returns ends both once, through Failed, Succeeded or its destructor. An Attempt uses the clock,
 * mutex and tables of its throttle through a plain pointer, so the throttle must outlive it.
 */
#include "internal/services/login_throttle.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/text/collation.hpp"

namespace services {

using Outcome = AttemptCounters::Outcome;

LoginThrottle::LoginThrottle(LoginLimits limits, Clock clock)
    : clock_(std::move(clock)),
      pairs_(limits.per_name, limits.window, kMaxPairs),
      addresses_(limits.per_address, limits.window, kMaxAddresses) {}

std::string LoginThrottle::AccountKey(std::string_view account_id) {
  return "account:" + std::string(account_id);
}

std::string LoginThrottle::UnknownNameKey(std::string_view name) {
  return "name:" + text::GeneralCiKey(name);
}

// The key enters the pair as a 64-bit hash: a name can be as long as a request
// body, and two keys sharing a hash only share a counter for one address.
std::string LoginThrottle::PairKey(std::string_view address, std::string_view key) {
  const uint64_t hash = std::hash<std::string_view>{}(key);
  std::string pair(address);
  // The pair key is binary, not text: an address of 9 bytes gives 9 + 1 + 8 = 18 bytes on a
  // platform with 8-bit bytes, and the hash part may hold zero bytes of its own.
  pair.push_back('\0');
  pair.append(reinterpret_cast<const char*>(&hash), sizeof hash);
  return pair;
}

std::optional<std::chrono::seconds> LoginThrottle::CheckAddress(std::string_view address) {
  // Reserves nothing, so passing here is no promise: Admit asks the address table again.
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  return addresses_.Refusal(std::string(address), now);
}

std::expected<LoginThrottle::Attempt, std::chrono::seconds> LoginThrottle::Admit(
    std::string_view address, std::string_view key) {
  const auto now = clock_();
  std::string by_address(address);
  std::string by_pair = PairKey(address, key);
  std::lock_guard lock(mutex_);
  // Both tables are asked before either changes, so a refusal never leaves an attempt begun in one
  // of them.
  const auto address_wait = addresses_.Refusal(by_address, now);
  const auto pair_wait = pairs_.Refusal(by_pair, now);
  if (address_wait || pair_wait) {
    // Both limits must admit, so the longer wait counts: 40 s for the address and 200 s for the
    // pair gives 200 s. A table that does not refuse adds 0.
    return std::unexpected(std::max(address_wait.value_or(std::chrono::seconds(0)),
                                    pair_wait.value_or(std::chrono::seconds(0))));
  }
  // Still under the lock of the checks above; otherwise two threads could both take the last free
  // place.
  addresses_.Begin(by_address, now);
  pairs_.Begin(by_pair, now);
  return Attempt(this, std::move(by_address), std::move(by_pair));
}

size_t LoginThrottle::Pairs() const {
  std::lock_guard lock(mutex_);
  return pairs_.Size();
}

size_t LoginThrottle::Addresses() const {
  std::lock_guard lock(mutex_);
  return addresses_.Size();
}

LoginThrottle::Attempt::Attempt(LoginThrottle* throttle, std::string address, std::string pair)
    : throttle_(throttle), address_(std::move(address)), pair_(std::move(pair)) {}

// The source loses its throttle, so its destructor ends nothing and the attempt is not ended
// twice.
LoginThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)),
      address_(std::move(other.address_)),
      pair_(std::move(other.pair_)) {}

LoginThrottle::Attempt::~Attempt() { End(Outcome::kNotCounted, Outcome::kNotCounted); }

void LoginThrottle::Attempt::Failed() { End(Outcome::kCounted, Outcome::kCounted); }

void LoginThrottle::Attempt::Succeeded() { End(Outcome::kNotCounted, Outcome::kCleared); }

void LoginThrottle::Attempt::End(Outcome address, Outcome pair) {
  // Already ended or moved from; the destructor that runs after Failed or Succeeded stops here.
  if (!throttle_) return;
  // Read anew, because time has passed since Admit and the window may have ended meanwhile.
  const auto now = throttle_->clock_();
  std::lock_guard lock(throttle_->mutex_);
  throttle_->addresses_.End(address_, address, now);
  throttle_->pairs_.End(pair_, pair, now);
  throttle_ = nullptr;
}

}  // namespace services
