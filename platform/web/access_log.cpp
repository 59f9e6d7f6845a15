#include "platform/web/access_log.hpp"

#include <fmt/format.h>

#include <ctime>

#include "platform/text/stamp.hpp"
#include "platform/text/utf8.hpp"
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
void AppendPadded(std::string& out, std::string_view value, size_t width, bool left) {
  size_t chars = 0;
  for (unsigned char ch : value) chars += (ch & 0xC0) != 0x80;
  std::string pad(chars < width ? width - chars : 0, ' ');
  if (left)
    out.append(value).append(pad);
  else
    out.append(pad).append(value);
}

// Appends the digits of `frac` (a fraction with `prec` digits) after a point,
// without trailing zeros; nothing when the fraction is zero.
void AppendFraction(std::string& out, uint64_t frac, int prec) {
  if (prec == 0 || frac == 0) return;
  std::string digits = fmt::format("{:0{}}", frac, prec);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  out.append(".").append(digits);
}

bool Printable(char32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r < 0x7f) return true;
  if (r <= 0xa0 || r == 0xad) return false;  // C1 controls, no-break space, soft hyphen
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200f) || (r >= 0x2028 && r <= 0x202f)) return false;
  if ((r >= 0x205f && r <= 0x206f) || r == 0x3000 || r == 0xfeff) return false;
  if ((r >= 0xe000 && r <= 0xf8ff) || (r >= 0xfff0 && r <= 0xffff) || r >= 0xf0000) return false;
  return true;
}

char32_t DecodeRune(std::string_view s, size_t len) {
  const auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  char32_t r = b(0) & (0x7f >> len);
  for (size_t i = 1; i < len; ++i) r = (r << 6) | (b(i) & 0x3f);
  return r;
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
    out.append(fmt::format("{}", u / scale));
    AppendFraction(out, u % scale, prec);
    out.append(unit);
    return out;
  }
  uint64_t seconds = u / kSecond;
  uint64_t minutes = seconds / 60;
  uint64_t hours = minutes / 60;
  if (hours > 0) out.append(fmt::format("{}h", hours));
  if (minutes > 0) out.append(fmt::format("{}m", minutes % 60));
  out.append(fmt::format("{}", seconds % 60));
  AppendFraction(out, u % kSecond, 9);
  out.append("s");
  return out;
}

std::string QuoteLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch >= 0x80) {
      size_t len = text::Utf8SequenceLength(text.substr(i));
      if (len == 0) {
        out.append(fmt::format("\\x{:02x}", ch));
        ++i;
        continue;
      }
      char32_t r = DecodeRune(text.substr(i), len);
      if (Printable(r)) {
        out.append(text.substr(i, len));
      } else if (r < 0x10000) {
        out.append(fmt::format("\\u{:04x}", static_cast<uint32_t>(r)));
      } else {
        out.append(fmt::format("\\U{:08x}", static_cast<uint32_t>(r)));
      }
      i += len;
      continue;
    }
    ++i;
    switch (ch) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\a':
        out.append("\\a");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\v':
        out.append("\\v");
        break;
      default:
        if (ch < 0x20 || ch == 0x7f)
          out.append(fmt::format("\\x{:02x}", ch));
        else
          out.push_back(static_cast<char>(ch));
    }
  }
  out.push_back('"');
  return out;
}

std::string EscapeNonPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    // Quotes and backslashes are ASCII, so cutting there never splits a sequence.
    const size_t stop = text.find_first_of("\"\\");
    const std::string quoted = QuoteLiteral(text.substr(0, stop));
    out.append(quoted, 1, quoted.size() - 2);
    if (stop == std::string_view::npos) return out;
    out.push_back(text[stop]);
    text.remove_prefix(stop + 1);
  }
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

}  // namespace

std::string FormatAccessLine(const AccessEntry& e, bool color) {
  const std::string_view stamp = LocalStamp(e.end);

  // Latencies past a minute are shown in whole seconds.
  int64_t latency = e.latency_ns;
  if (latency > 60'000'000'000) latency -= latency % 1'000'000'000;

  std::string_view status_color = color ? StatusColor(e.status) : "";
  std::string_view method_color = color ? MethodColor(e.method) : "";
  std::string_view reset = color ? kReset : "";

  std::string out;
  out.reserve(128 + e.path.size());
  out.append("[QUIZ] ").append(stamp).append(" |").append(status_color);
  out.append(fmt::format(" {:>3} ", e.status)).append(reset).append("| ");
  AppendPadded(out, FormatDuration(latency), 13, false);
  out.append(" | ");
  AppendPadded(out, e.client_ip, 15, false);
  out.append(" |").append(method_color).append(" ");
  AppendPadded(out, e.method, 7, true);
  out.append(" ").append(reset).append(" ").append(QuoteLiteral(e.path)).append("\n");
  for (size_t i = 0; i < e.errors.size(); ++i) {
    out.append(fmt::format("Error #{:02}: {}\n", i + 1, e.errors[i]));
  }
  return out;
}

}  // namespace web
