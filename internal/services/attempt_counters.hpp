#pragma once
// Attempts per key (a client address, an address and an account) in fixed
// windows, the shared core of the login and registration throttles. A key is
// refused once its counted attempts and those still in flight reach the limit.
// The window opens at a key's first counted attempt and its count goes when
// the window ends. Not thread-safe: the owner locks.
#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

namespace services {

class AttemptCounters {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  enum class Outcome {
    kCounted,     // the attempt counts against the key until the window ends
    kNotCounted,  // it is forgotten (nothing was checked, or it does not count here)
    kCleared,     // it succeeded and clears the key's count
  };

  // When `bound` keys are held, a new key evicts the least recently ended one
  // that is under its limit with nothing in flight. A key at its limit stays
  // until its window ends, and one with attempts in flight until they end, so
  // the table holds more than `bound` keys only while those do.
  AttemptCounters(unsigned limit, std::chrono::seconds window, size_t bound);

  // nullopt when an attempt under `key` may start now; otherwise the whole
  // seconds (at least 1) to wait: until the window ends when the counted
  // attempts reach the limit, 1 when attempts in flight make up the rest.
  std::optional<std::chrono::seconds> Refusal(const std::string& key, TimePoint now);
  // An attempt under `key` starts (Refusal said yes): it is in flight until End.
  void Begin(const std::string& key, TimePoint now);
  void End(const std::string& key, Outcome outcome, TimePoint now);

  size_t Size() const { return entries_.size(); }

 private:
  using Keys = std::list<const std::string*>;  // keys of entries_, whose nodes never move
  struct Entry {
    unsigned counted = 0;
    unsigned in_flight = 0;
    TimePoint window_end{};
    std::optional<Keys::iterator> in_windows;    // while counted > 0
    std::optional<Keys::iterator> in_evictable;  // while under the limit, counted, idle
  };
  using Map = std::unordered_map<std::string, Entry>;

  // Drops the counts whose window has ended.
  void Expire(TimePoint now);
  // Erases the entry when nothing keeps it; otherwise files it where it belongs.
  void Settle(Map::iterator it);
  void Erase(Map::iterator it);
  void MakeRoom();

  const unsigned limit_;
  const std::chrono::seconds window_;
  const size_t bound_;
  Map entries_;
  Keys windows_;    // counted entries in the order their windows end
  Keys evictable_;  // entries eviction may take, least recently ended first
};

}  // namespace services
