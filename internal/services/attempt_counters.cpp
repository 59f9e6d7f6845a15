/*
 * Counts attempts per key and tells when a key must wait. Callers ask Refusal, then call Begin,
 * and later End with the outcome; each call first drops the windows that have ended. An entry may
 * also sit in two lists of key pointers, one ordered by window end and one for eviction, and the
 * iterators stored in the entry must be reset whenever it leaves a list.
 */
#include "internal/services/attempt_counters.hpp"

#include <algorithm>

namespace services {

AttemptCounters::AttemptCounters(unsigned limit, std::chrono::seconds window, size_t bound)
    : limit_(limit), window_(window), bound_(bound) {}

void AttemptCounters::Expire(TimePoint now) {
  while (!windows_.empty()) {
    auto it = entries_.find(*windows_.front());
    Entry& entry = it->second;
    // All windows have the same length and are appended as they open, so the first one still
    // running ends the search. A window ending exactly at `now` counts as over.
    if (entry.window_end > now) break;
    windows_.pop_front();
    entry.in_windows.reset();
    entry.counted = 0;
    if (entry.in_evictable) {
      evictable_.erase(*entry.in_evictable);
      entry.in_evictable.reset();
    }
    Settle(it);
  }
}

void AttemptCounters::Settle(Map::iterator it) {
  Entry& entry = it->second;
  if (entry.counted == 0 && entry.in_flight == 0) return Erase(it);
  // An entry already in the list is not added twice. Begin takes the key out and End puts it back
  // at the tail, which keeps the least recently ended key in front.
  if (entry.in_flight == 0 && entry.counted < limit_ && !entry.in_evictable)
    entry.in_evictable = evictable_.insert(evictable_.end(), &it->first);
}

void AttemptCounters::Erase(Map::iterator it) {
  if (it->second.in_windows) windows_.erase(*it->second.in_windows);
  if (it->second.in_evictable) evictable_.erase(*it->second.in_evictable);
  entries_.erase(it);
}

void AttemptCounters::MakeRoom() {
  if (entries_.size() < bound_ || evictable_.empty()) return;
  Erase(entries_.find(*evictable_.front()));
}

std::optional<std::chrono::seconds> AttemptCounters::Refusal(const std::string& key,
                                                             TimePoint now) {
  Expire(now);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  const Entry& entry = it->second;
  if (entry.counted >= limit_) {
    // Rounding up turns 2.1 seconds left into 3, so a caller who waits that long finds the window
    // over.
    return std::max(std::chrono::ceil<std::chrono::seconds>(entry.window_end - now),
                    std::chrono::seconds(1));
  }
  // With a limit of 5, 3 counted and 2 in flight refuse a sixth attempt, but only for a second,
  // since those two may end uncounted.
  if (entry.counted + entry.in_flight >= limit_) return std::chrono::seconds(1);
  return std::nullopt;
}

void AttemptCounters::Begin(const std::string& key, TimePoint now) {
  Expire(now);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    // Room is made before the insertion, so the size compared with the bound does not include the
    // new key.
    MakeRoom();
    it = entries_.try_emplace(key).first;
  }
  Entry& entry = it->second;
  ++entry.in_flight;
  if (entry.in_evictable) {
    evictable_.erase(*entry.in_evictable);
    entry.in_evictable.reset();
  }
}

void AttemptCounters::End(const std::string& key, Outcome outcome, TimePoint now) {
  Expire(now);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  Entry& entry = it->second;
  // The test keeps the unsigned count from wrapping when End has no matching Begin.
  if (entry.in_flight > 0) --entry.in_flight;
  switch (outcome) {
    case Outcome::kCounted:
      // Only the first counted attempt sets the window, timed from its end and not its start;
      // later ones raise the count without extending it.
      if (entry.counted == 0) {
        entry.window_end = now + window_;
        entry.in_windows = windows_.insert(windows_.end(), &it->first);
      }
      ++entry.counted;
      break;
    case Outcome::kCleared:
      if (entry.in_windows) {
        windows_.erase(*entry.in_windows);
        entry.in_windows.reset();
      }
      entry.counted = 0;
      break;
    case Outcome::kNotCounted:
      break;
  }
  // May erase the entry, so `entry` and `it` must not be used after this.
  Settle(it);
}

}  // namespace services
