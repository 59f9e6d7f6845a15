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

LoginThrottle::Counter& LoginThrottle::Table::Live(const std::string& key, TimePoint now,
                                                   std::chrono::seconds window) {
  while (!order.empty()) {
    auto oldest = entries.find(order.front());
    if (oldest->second.counter.window_end > now) break;
    Erase(oldest);
  }
  if (auto it = entries.find(key); it != entries.end()) return it->second.counter;
  if (entries.size() >= bound) Erase(entries.find(order.front()));
  order.push_back(key);
  Entry& entry = entries[key];
  entry.counter.window_end = now + window;
  entry.position = std::prev(order.end());
  return entry.counter;
}

void LoginThrottle::Table::Erase(std::unordered_map<std::string, Entry>::iterator it) {
  order.erase(it->second.position);
  entries.erase(it);
}

std::optional<std::chrono::seconds> LoginThrottle::Admit(std::string_view address,
                                                         std::string_view name) {
  const TimePoint now = clock_();
  std::lock_guard lock(mutex_);
  Counter& by_address = addresses_.Live(std::string(address), now, limits_.window);
  Counter& by_pair = pairs_.Live(PairKey(address, name), now, limits_.window);
  TimePoint until = now;
  if (by_address.failures >= limits_.per_address) until = std::max(until, by_address.window_end);
  if (by_pair.failures >= limits_.per_name) until = std::max(until, by_pair.window_end);
  if (until > now) {
    auto wait = std::chrono::ceil<std::chrono::seconds>(until - now);
    return std::max(wait, std::chrono::seconds(1));
  }
  ++by_address.failures;
  ++by_pair.failures;
  return std::nullopt;
}

void LoginThrottle::Succeeded(std::string_view address, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto it = pairs_.entries.find(PairKey(address, name)); it != pairs_.entries.end())
    pairs_.Erase(it);
  auto it = addresses_.entries.find(std::string(address));
  if (it != addresses_.entries.end() && it->second.counter.failures > 0)
    --it->second.counter.failures;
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
