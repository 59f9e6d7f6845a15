// Calendar dates ("publish_at") through the date parser: a date that parses is
// printed back as the same day at midnight UTC.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/time/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = timeutil::ParseDate(text);
  if (!parsed) {
    if (parsed.error().message.rfind("parsing time \"", 0) != 0) std::abort();
    return 0;
  }
  if (timeutil::FormatRFC3339(*parsed) != std::string(text) + "T00:00:00Z") std::abort();
  timeutil::FormatLong(*parsed);
  return 0;
}
