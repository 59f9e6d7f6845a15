#include "internal/services/login_throttle.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace services {

LoginThrottle::LoginThrottle(LoginLimits limits, Clock clock)
    : limits_(limits),
      clock_(std::move(clock)),
      pairs_{kMaxPairs, {}, {}},
      addresses_{kMaxAddresses, {}, {}} {}

// The name enters the key as a 64-bit hash: a name can be as long as a request
// body, and two names sharing a hash only share a counter for one address.
std::string LoginThrottle::PairKey(std::string_view address, std::string_view name) {
  const uint64_t hash = std::hash<std::string_view>{}(name);
  std::string key(address);
  key.push_back('\0');
  key.append(reinterpret_cast<const char*>(&hash), sizeof hash);
  return key;
}

void LoginThrottle::Table::Expire(TimePoint now) {
  while (!order.empty() && entries.at(order.front()).counter.window_end <= now) {
    entries.erase(order.front());
    order.pop_front();
  }
}

const LoginThrottle::Counter* LoginThrottle::Table::Find(const std::string& key) const {
  auto it = entries.find(key);
  return it == entries.end() ? nullptr : &it->second.counter;
}

LoginThrottle::Counter& LoginThrottle::Table::Get(const std::string& key, TimePoint now,
                                                  std::chrono::seconds window) {
  if (auto it = entries.find(key); it != entries.end()) return it->second.counter;
  if (entries.size() >= bound) {
    entries.erase(order.front());
    order.pop_front();
  }
  order.push_back(key);
  Entry& entry = entries[key];
  entry.counter.window_end = now + window;
  entry.position = std::prev(order.end());
  return entry.counter;
}

void LoginThrottle::Table::Erase(const std::string& key) {
  auto it = entries.find(key);
  if (it == entries.end()) return;
  order.erase(it->second.position);
  entries.erase(it);
}

std::optional<std::chrono::seconds> LoginThrottle::Check(std::string_view address,
                                                         std::string_view name) {
  const TimePoint now = clock_();
  std::lock_guard lock(mutex_);
  addresses_.Expire(now);
  pairs_.Expire(now);
  TimePoint until = now;
  const Counter* by_address = addresses_.Find(std::string(address));
  if (by_address && by_address->failures >= limits_.per_address) until = by_address->window_end;
  const Counter* by_pair = pairs_.Find(PairKey(address, name));
  if (by_pair && by_pair->failures >= limits_.per_name)
    until = std::max(until, by_pair->window_end);
  if (until == now) return std::nullopt;
  return std::max(std::chrono::ceil<std::chrono::seconds>(until - now), std::chrono::seconds(1));
}

void LoginThrottle::Failed(std::string_view address, std::string_view name) {
  const TimePoint now = clock_();
  std::lock_guard lock(mutex_);
  addresses_.Expire(now);
  pairs_.Expire(now);
  ++addresses_.Get(std::string(address), now, limits_.window).failures;
  ++pairs_.Get(PairKey(address, name), now, limits_.window).failures;
}

void LoginThrottle::Succeeded(std::string_view address, std::string_view name) {
  std::lock_guard lock(mutex_);
  pairs_.Erase(PairKey(address, name));
}

size_t LoginThrottle::Pairs() const {
  std::lock_guard lock(mutex_);
  return pairs_.entries.size();
}

size_t LoginThrottle::Addresses() const {
  std::lock_guard lock(mutex_);
  return addresses_.entries.size();
}

}  // namespace services
