/*
 * Implements the small text rules for headers and numbers, working byte by byte and independent of
 * the locale. HasToken builds on Trim and EqualFold.
 */
#include "platform/text/ascii.hpp"

namespace text {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = LowerAscii(ch);
  return out;
}

std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = UpperAscii(ch);
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsTokenChar(char ch) {
  if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    // Without a comma, substr(0, npos) takes the whole rest, which is then the last item.
    if (EqualFold(Trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

void AppendZeroPadded(std::string& out, uint64_t value, int width) {
  // Twenty digits hold the largest uint64_t, 18446744073709551615.
  char digits[20];
  int n = 0;
  // The digits come out lowest first and are appended in reverse. The do loop gives zero one
  // digit, so value 7 with width 2 appends "07" and value 0 appends "00".
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace text
