#pragma once
// Registration throttle: counts the registrations of each client address in
// fixed windows (every attempt that reaches the password hashing, whether the
// account is then created or not, and those still in flight) and refuses more
// past the limit until the window ends, so that one client cannot fill the
// hashing queue or the user table.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/services/attempt_counters.hpp"

namespace services {

struct RegistrationLimits {
  unsigned per_address = 100;  // registrations from one address per window
  std::chrono::seconds window{600};
};

class RegistrationThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Addresses held before a new one evicts one under its limit (never one at its limit).
  static constexpr size_t kMaxAddresses = 10'000;

  // An admitted registration, in flight until it ends. Ends as not counted
  // (nothing was hashed) unless Counted says otherwise.
  class Attempt {
   public:
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&&) = delete;
    ~Attempt();
    void Counted();

   private:
    friend class RegistrationThrottle;
    Attempt(RegistrationThrottle* throttle, std::string address);
    void End(AttemptCounters::Outcome outcome);

    RegistrationThrottle* throttle_;  // null once ended
    std::string address_;
  };

  explicit RegistrationThrottle(RegistrationLimits limits,
                                Clock clock = std::chrono::steady_clock::now);

  // The registration of `address`, or the whole seconds (at least 1) until it may try again.
  std::expected<Attempt, std::chrono::seconds> Admit(std::string_view address);

  size_t Addresses() const;

 private:
  const Clock clock_;
  mutable std::mutex mutex_;
  AttemptCounters addresses_;
};

}  // namespace services
