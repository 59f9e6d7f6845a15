#pragma once
// Failed-login throttle: counts failed logins per client address and per
// (address, account) pair in fixed windows, and refuses attempts past a limit
// until the window ends, so that password guessing costs no hashing once it is
// caught. Attempts still being checked count against the limits as well, so
// concurrent guesses cannot pass them. A name is only ever throttled for the
// address that failed with it, so nobody can lock an account out from elsewhere.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/services/attempt_counters.hpp"

namespace services {

struct LoginLimits {
  unsigned per_name = 10;      // failures of one account from one address per window
  unsigned per_address = 100;  // failures of any names from one address per window
  std::chrono::seconds window{600};
};

class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // How many keys each table holds before a new one evicts one that is under
  // its limit; keys at their limit are never evicted before their window ends.
  static constexpr size_t kMaxPairs = 50'000;
  static constexpr size_t kMaxAddresses = 10'000;

  // What a pair counts under: the account a name found, or the name itself.
  // The database finds an account under every spelling its collation takes
  // for the stored name, so keying by the account makes all of them one. A
  // name without an account is keyed by its general_ci collation key, so that
  // its spellings count together too (and a refusal tells nothing about
  // whether the name exists).
  static std::string AccountKey(std::string_view account_id);
  static std::string UnknownNameKey(std::string_view name);

  // An admitted attempt, counted in flight until it ends. Ends as not checked
  // (it does not count) unless Failed or Succeeded says otherwise.
  class Attempt {
   public:
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&&) = delete;
    ~Attempt();
    // The password was checked and did not match: counts against the pair and the address.
    void Failed();
    // It matched: the pair's count is cleared; the address keeps its own.
    void Succeeded();

   private:
    friend class LoginThrottle;
    Attempt(LoginThrottle* throttle, std::string address, std::string pair);
    void End(AttemptCounters::Outcome address, AttemptCounters::Outcome pair);

    LoginThrottle* throttle_;  // null once ended
    std::string address_;
    std::string pair_;
  };

  explicit LoginThrottle(LoginLimits limits, Clock clock = std::chrono::steady_clock::now);

  // Before the account is looked up: the whole seconds until `address` may try
  // again (at least 1), or nullopt.
  std::optional<std::chrono::seconds> CheckAddress(std::string_view address);
  // The attempt of `address` on the pair `key` (AccountKey or UnknownNameKey),
  // or the whole seconds until the address, or the pair, may try again.
  std::expected<Attempt, std::chrono::seconds> Admit(std::string_view address,
                                                     std::string_view key);

  size_t Pairs() const;
  size_t Addresses() const;

 private:
  static std::string PairKey(std::string_view address, std::string_view key);

  const Clock clock_;
  mutable std::mutex mutex_;
  AttemptCounters pairs_;
  AttemptCounters addresses_;
};

}  // namespace services
