// Bearer tokens through the verifier under a fixed key and clock, Authorization
// values through the splitter, and the input as a subject through a
// sign-then-verify round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/jwt/jwt.hpp"

namespace {

constexpr std::string_view kKey = "fuzz-signing-key";
constexpr int64_t kNow = 1700000000;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto now = jwt::Clock::time_point(std::chrono::seconds(kNow));

  jwt::Parsed parsed = jwt::Parse(text, kKey, now);
  Check(parsed.error.has_value() || (parsed.token && parsed.token->valid));
    auto verified = jwt::Verify(jwt::SplitAuthorization(text), kKey, now);
  if (verified) Check(verified->valid);

  // A token this service signs always verifies and carries its subject
  // (compared for ASCII subjects; other bytes may be replaced in JSON output).
  auto signed_token = jwt::Verify(jwt::Sign(kKey, text, kNow + 60), kKey, now);
  Check(signed_token.has_value());
  bool ascii = true;
  for (unsigned char ch : text) ascii = ascii && ch < 0x80;
  if (ascii) Check(signed_token->claims.sub == std::string(text));
  return 0;
}
