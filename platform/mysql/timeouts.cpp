// Durations of the connection string ("30s", "1m30s", "250ms", "1.5s").
#include <charconv>
#include <cmath>

#include "platform/mysql/db.hpp"

namespace mysql {
namespace {

// Milliseconds of a duration text, or nothing when it is not one.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  // Factors to milliseconds; "1m30s" adds 1 * 60000 and 30 * 1000 to 90000.
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"ns", 1e-6}, {"us", 1e-3}, {"ms", 1}, {"s", 1e3}, {"m", 60e3}, {"h", 3600e3}};
  if (text.empty()) return std::nullopt;
  double total = 0;
  while (!text.empty()) {
    size_t digits = 0;
    while (digits < text.size() &&
           ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.'))
      ++digits;
    // A sign is not collected above, so "-5s" ends here, as does a unit without a number.
    if (digits == 0) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + digits, value);
    // The whole run must be one number: "1.2.3s" stops at the second dot and is refused.
    if (ec != std::errc() || end != text.data() + digits) return std::nullopt;
    text.remove_prefix(digits);
    size_t letters = 0;
    while (letters < text.size() && text[letters] >= 'a' && text[letters] <= 'z') ++letters;
    std::string_view unit = text.substr(0, letters);
    text.remove_prefix(letters);
    bool known = false;
    for (const auto& [name, scale] : kUnits) {
      // The full run of letters is compared, so "ms" is never taken for "m", and a bare "30" with
      // its empty unit is refused.
      if (unit == name) {
        total += value * scale;
        known = true;
      }
    }
    if (!known) return std::nullopt;
  }
  // Written as a negation so that NaN would fail too; the upper limit keeps the cast to int64_t in
  // range.
  if (!(total >= 0) || total > 1e12) return std::nullopt;
  // Rounds up so that a tiny duration such as "1ns" becomes 1 ms rather than 0, which TimeoutsOf
  // refuses.
  return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(total)));
}

}  // namespace

core::Result<Timeouts> TimeoutsOf(const Config& config) {
  Timeouts timeouts;
  const std::pair<const char*, std::chrono::milliseconds*> fields[] = {
      {"timeout", &timeouts.connect},
      {"readTimeout", &timeouts.read},
      {"writeTimeout", &timeouts.write},
      {"poolTimeout", &timeouts.pool_wait}};
  for (const auto& [name, field] : fields) {
    auto it = config.params.find(name);
    // An absent parameter leaves the default in Timeouts.
    if (it == config.params.end()) continue;
    auto value = ParseDuration(it->second);
    if (!value || value->count() == 0)
      return core::Fail("invalid DSN: " + std::string(name) + " \"" + it->second +
                        "\" is not a positive duration such as 30s");
    *field = *value;
  }
  return timeouts;
}

}  // namespace mysql
