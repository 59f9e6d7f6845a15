#include "platform/web/access_log.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <ctime>

#include "platform/json/writer.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/quote.hpp"
#include "platform/text/stamp.hpp"
#include "platform/time/time.hpp"

namespace web {
namespace {

constexpr std::string_view kReset = "\033[0m";

std::string_view StatusColor(int status) {
  if (status >= 100 && status < 200) return "\033[90;47m";  // white
  if (status >= 200 && status < 300) return "\033[97;42m";  // green
  if (status >= 300 && status < 400) return "\033[90;47m";  // white
  if (status >= 400 && status < 500) return "\033[90;43m";  // yellow
  return "\033[97;41m";                                     // red
}

std::string_view MethodColor(std::string_view method) {
  if (method == "GET") return "\033[97;44m";
  if (method == "POST") return "\033[97;46m";
  if (method == "PUT") return "\033[90;43m";
  if (method == "DELETE") return "\033[97;41m";
  if (method == "PATCH") return "\033[97;42m";
  if (method == "HEAD") return "\033[97;45m";
  if (method == "OPTIONS") return "\033[90;47m";
  return kReset;
}

// Appends `value` padded with spaces to `width` characters (code points, so
// "µs" counts as two).
void AppendSpacePadded(std::string& out, std::string_view value, size_t width, bool left) {
  size_t chars = 0;
  for (unsigned char ch : value) chars += (ch & 0xC0) != 0x80;
  const size_t pad = chars < width ? width - chars : 0;
  if (left) {
    out.append(value).append(pad, ' ');
  } else {
    out.append(pad, ' ').append(value);
  }
}

// Appends the digits of `frac` (a fraction with `prec` digits) after a point,
// without trailing zeros; nothing when the fraction is zero.
void AppendFraction(std::string& out, uint64_t frac, int prec) {
  if (prec == 0 || frac == 0) return;
  out.push_back('.');
  text::AppendZeroPadded(out, frac, prec);
  while (out.back() == '0') out.pop_back();  // a digit other than 0 stays: frac > 0
}

}  // namespace

std::string FormatDuration(int64_t ns) {
  if (ns == 0) return "0s";
  std::string out = ns < 0 ? "-" : "";
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  constexpr uint64_t kSecond = 1'000'000'000;
  if (u < kSecond) {
    int prec;
    std::string_view unit;
    uint64_t scale;
    if (u < 1000) {
      prec = 0, unit = "ns", scale = 1;
    } else if (u < 1'000'000) {
      prec = 3, unit = "µs", scale = 1000;
    } else {
      prec = 6, unit = "ms", scale = 1'000'000;
    }
    text::AppendZeroPadded(out, u / scale, 0);
    AppendFraction(out, u % scale, prec);
    out.append(unit);
    return out;
  }
  uint64_t seconds = u / kSecond;
  uint64_t minutes = seconds / 60;
  uint64_t hours = minutes / 60;
  if (hours > 0) {
    text::AppendZeroPadded(out, hours, 0);
    out.push_back('h');
  }
  if (minutes > 0) {
    text::AppendZeroPadded(out, minutes % 60, 0);
    out.push_back('m');
  }
  text::AppendZeroPadded(out, seconds % 60, 0);
  AppendFraction(out, u % kSecond, 9);
  out.append("s");
  return out;
}

namespace {

// "YYYY/MM/DD - HH:MM:SS" of `when` in the local zone. Requests finishing in the
// same second share the text: each thread keeps its last one, keyed by the second
// and the zone's offset then (the offset lookup follows changes of TZ).
std::string_view LocalStamp(std::time_t when) {
  struct Stamp {
    std::time_t when = 0;
    int32_t offset = 0;
    bool valid = false;
    char text[32] = {};
  };
  thread_local Stamp last;
  const int32_t offset = timeutil::LocalOffset(static_cast<int64_t>(when));
  if (!last.valid || last.when != when || last.offset != offset) {
    text::WriteLocalStamp(last.text, sizeof last.text, when, text::kRequestStampGap);
    last.when = when;
    last.offset = offset;
    last.valid = true;
  }
  return last.text;
}

// The latency as the log shows it: past a minute in whole seconds.
int64_t ShownLatency(int64_t ns) { return ns > 60'000'000'000 ? ns - ns % 1'000'000'000 : ns; }

}  // namespace

std::string FormatAccessLine(const AccessEntry& e, bool color) {
  const std::string_view stamp = LocalStamp(e.end);

  const int64_t latency = ShownLatency(e.latency_ns);

  std::string_view status_color = color ? StatusColor(e.status) : "";
  std::string_view method_color = color ? MethodColor(e.method) : "";
  std::string_view reset = color ? kReset : "";

  std::string out;
  out.reserve(128 + e.path.size());
  out.append("[QUIZ] ").append(stamp).append(" |").append(status_color);
  out.push_back(' ');
  AppendSpacePadded(out, std::to_string(e.status), 3, false);
  out.append(" ").append(reset).append("| ");
  AppendSpacePadded(out, FormatDuration(latency), 13, false);
  out.append(" | ");
  AppendSpacePadded(out, e.client_ip, 15, false);
  out.append(" |").append(method_color).append(" ");
  AppendSpacePadded(out, e.method, 7, true);
  out.append(" ").append(reset).append(" ").append(text::QuoteLiteral(e.path)).append("\n");
  for (size_t i = 0; i < e.errors.size(); ++i) {
    out.append(fmt::format("Error #{:02}: {}\n", i + 1, e.errors[i]));
  }
  return out;
}

std::string FormatAccessJson(const AccessEntry& e) {
  json::Writer w;
  w.BeginObject().Key("log").String("access");
  w.Key("time").String(LocalStamp(e.end));
  w.Key("status").Int(e.status);
  w.Key("latency").String(FormatDuration(ShownLatency(e.latency_ns)));
  w.Key("client_ip").String(e.client_ip);
  w.Key("method").String(e.method);
  w.Key("path").String(e.path);
  if (!e.errors.empty()) {
    w.Key("errors").BeginArray();
    for (const std::string& error : e.errors) w.String(error);
    w.EndArray();
  }
  std::string line = w.EndObject().Take();
  line.push_back('\n');
  return line;
}

}  // namespace web
