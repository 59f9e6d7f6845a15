#pragma once
// Local wall-clock stamps of log lines: "2006/01/02" + between + "15:04:05".
#include <ctime>
#include <string>
#include <string_view>

namespace text {

inline constexpr std::string_view kConsoleStampGap = " ";    // console and database lines
inline constexpr std::string_view kRequestStampGap = " - ";  // access-log and recovery lines

// Writes the stamp of `when` in the process's local zone into `out` (room for
// at least 32 bytes) and returns its length.
size_t WriteLocalStamp(char* out, size_t room, std::time_t when, std::string_view between);
// The stamp of `when` (the current second when left out).
std::string LocalStamp(std::string_view between, std::time_t when = std::time(nullptr));

}  // namespace text
