#pragma once
// The access-log line and the text forms it is made of.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace web {

struct AccessEntry {
  std::time_t end = 0;     // when the chain finished (shown in local time)
  int64_t latency_ns = 0;  // time the chain took
  int status = 0;
  std::string client_ip;
  std::string method;
  std::string path;                 // path with "?query" when there is one
  std::vector<std::string> errors;  // printed as "Error #01: text\n" each
};

// "[QUIZ] 2006/01/02 - 15:04:05 | 200 |    1.234567ms |       127.0.0.1 | GET      \"/p\"\n"
// followed by the error lines; with `color` the status and method get ANSI backgrounds.
std::string FormatAccessLine(const AccessEntry& entry, bool color);

// The same entry as one JSON line with the same values, the error texts in an
// array (left out when there are none):
// {"log":"access","time":"2006/01/02 - 15:04:05","status":200,"latency":"1.234567ms",
//  "client_ip":"127.0.0.1","method":"GET","path":"/p","errors":["text"]}
std::string FormatAccessJson(const AccessEntry& entry);

// Durations in the compact clock form: "0s", "512ns", "12.345µs", "1.234567ms",
// "1.5s", "2m3.5s", "1h0m0s".
std::string FormatDuration(int64_t ns);

}  // namespace web
