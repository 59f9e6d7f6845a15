/*
 * Formats local time through strftime, with the separator spliced into the format, where a '%'
 * would start a conversion.
 */
#include "platform/text/stamp.hpp"

namespace text {

size_t WriteLocalStamp(char* out, size_t room, std::time_t when, std::string_view between) {
  std::string format = "%Y/%m/%d";
  format.append(between).append("%H:%M:%S");
  std::tm tm{};
  localtime_r(&when, &tm);
  return std::strftime(out, room, format.c_str(), &tm);
}

std::string LocalStamp(std::string_view between, std::time_t when) {
  char buf[48];
  // The returned length, not a terminator, bounds the string.
  return std::string(buf, WriteLocalStamp(buf, sizeof buf, when, between));
}

}  // namespace text
