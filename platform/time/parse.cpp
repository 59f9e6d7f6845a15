// The calendar-date parser ("YYYY-MM-DD") and its error texts.
#include <string>

#include "platform/time/calendar.hpp"
#include "platform/time/time.hpp"

namespace timeutil {
namespace {

constexpr std::string_view kLayout = "2006-01-02";

// The input as shown in messages: double quotes around it, a backslash before
// " and \, and every byte below 0x20 or from 0x80 up as \xHH.
std::string Quote(std::string_view s) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

class DateParser {
 public:
  explicit DateParser(std::string_view input) : input_(input), rest_(input) {}

  core::Result<Time> Run() {
    int year = 0, month = 0, day = 0;
    if (!Digits(4, year, "2006") || !Hyphen()) return std::unexpected(error_);
    if (!Digits(2, month, "01")) return std::unexpected(error_);
    if (month < 1 || month > 12) return Fail(": month out of range");
    if (!Hyphen() || !Digits(2, day, "02")) return std::unexpected(error_);
    if (!rest_.empty()) return Fail(": extra text: " + Quote(rest_));
    if (day < 1 || day > detail::DaysInMonth(year, month)) return Fail(": day out of range");
    return DateUTC(year, month, day);
  }

 private:
  std::unexpected<core::Error> Fail(const std::string& what) {
    return core::Fail("parsing time " + Quote(input_) + what);
  }

  // Records that the rest of the input does not match the layout element.
  bool Mismatch(std::string_view element) {
    error_ = core::Error("parsing time " + Quote(input_) + " as " + Quote(kLayout) +
                         ": cannot parse " + Quote(rest_) + " as " + Quote(element));
    return false;
  }

  bool Digits(size_t count, int& value, std::string_view element) {
    value = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!IsDigit(rest_, i)) return Mismatch(element);
      value = value * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(count);
    return true;
  }

  bool Hyphen() {
    if (rest_.empty() || rest_[0] != '-') return Mismatch("-");
    rest_.remove_prefix(1);
    return true;
  }

  std::string_view input_;
  std::string_view rest_;
  core::Error error_;
};

}  // namespace

core::Result<Time> ParseDate(std::string_view text) { return DateParser(text).Run(); }

}  // namespace timeutil
