#pragma once
// ASCII text rules: letter case, optional white space, HTTP token characters,
// comma-separated header token lists, zero-padded decimal digits.
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

constexpr char LowerAscii(char ch) {
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}
constexpr char UpperAscii(char ch) {
  return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

// Comparison that ignores the case of ASCII letters only (header names, tokens, columns).
bool EqualFold(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view s);
std::string ToUpperAscii(std::string_view s);

// Drops leading and trailing spaces and tabs (HTTP optional white space).
std::string_view Trim(std::string_view s);

// Whether `ch` may appear in an HTTP token (method, header name): letters,
// digits and !#$%&'*+-.^_`|~.
bool IsTokenChar(char ch);

// Whether a comma-separated list ("keep-alive, Close") holds `token`; items are
// trimmed and compared without regard to ASCII case.
bool HasToken(std::string_view list, std::string_view token);

// Appends `value` in decimal, zero-padded to at least `width` digits.
void AppendZeroPadded(std::string& out, uint64_t value, int width);

}  // namespace text
