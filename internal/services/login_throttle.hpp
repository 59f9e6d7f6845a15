#pragma once
// Failed-login throttle: counts failed logins per client address and per
// (address, user name) pair in fixed windows, and refuses attempts past a limit
// until the window ends, so that password guessing costs no hashing once it is
// caught. A name is only ever throttled for the address that failed with it,
// so nobody can lock an account out from elsewhere.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace services {

struct LoginLimits {
  unsigned per_name = 10;      // failures of one name from one address per window
  unsigned per_address = 100;  // failures of any names from one address per window
  std::chrono::seconds window{600};
};

class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Bounds of the two tables. Entries go when their window ends; when a table
  // is full, the entry whose window ends soonest makes room.
  static constexpr size_t kMaxPairs = 50'000;
  static constexpr size_t kMaxAddresses = 10'000;

  explicit LoginThrottle(LoginLimits limits, Clock clock = std::chrono::steady_clock::now);

  // nullopt when an attempt may go ahead; otherwise the whole seconds until the
  // address, or the pair, may try again (at least 1). Attempts still running
  // are not counted, so concurrent guesses can pass the limit by at most the
  // number of logins checked at once (the hashing pool's threads).
  std::optional<std::chrono::seconds> Check(std::string_view address, std::string_view name);
  // A checked attempt failed: it counts against the pair and the address.
  void Failed(std::string_view address, std::string_view name);
  // A checked attempt logged in: the pair's count is cleared.
  void Succeeded(std::string_view address, std::string_view name);

  size_t Pairs() const;
  size_t Addresses() const;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Counter {
    unsigned failures = 0;
    TimePoint window_end{};
  };
  // Counters by key, with the keys in the order their windows end (all windows
  // have the same length and open at the first failure, so that is the order
  // they were created in).
  struct Table {
    struct Entry {
      Counter counter;
      std::list<std::string>::iterator position;
    };
    size_t bound;
    std::unordered_map<std::string, Entry> entries;
    std::list<std::string> order;

    // Drops the counters whose window has ended.
    void Expire(TimePoint now);
    // The live counter under `key`, or null.
    const Counter* Find(const std::string& key) const;
    // The counter under `key`, a fresh one when there is none (the soonest
    // ending one makes room when the table is full).
    Counter& Get(const std::string& key, TimePoint now, std::chrono::seconds window);
    void Erase(const std::string& key);
  };

  static std::string PairKey(std::string_view address, std::string_view name);

  const LoginLimits limits_;
  const Clock clock_;
  mutable std::mutex mutex_;
  Table pairs_;
  Table addresses_;
};

}  // namespace services
