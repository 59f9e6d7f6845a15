#include "platform/text/base64.hpp"

namespace text {
namespace {

std::unexpected<core::Error> Illegal(size_t offset) {
  return core::Fail("illegal base64 data at input byte " + std::to_string(offset));
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

size_t SkipLineBreaks(std::string_view text, size_t i) {
  while (i < text.size() && IsLineBreak(text[i])) ++i;
  return i;
}

// Appends the bytes of a group of `count` (2..4) characters, held in the low bits of `group`.
void AppendGroup(std::string& out, uint32_t group, int count) {
  group <<= 6 * (4 - count);
  out += static_cast<char>(group >> 16 & 0xFF);
  if (count > 2) out += static_cast<char>(group >> 8 & 0xFF);
  if (count > 3) out += static_cast<char>(group & 0xFF);
}

}  // namespace

std::string EncodeBase64(std::string_view data, const Base64Form& form) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  auto byte = [&](size_t k) {
    return k < data.size() ? static_cast<uint32_t>(static_cast<uint8_t>(data[k])) : 0u;
  };
  for (size_t i = 0; i < data.size(); i += 3) {
    const uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    const size_t rest = data.size() - i;
    out += form.alphabet[v >> 18 & 63];
    out += form.alphabet[v >> 12 & 63];
    if (rest > 1) {
      out += form.alphabet[v >> 6 & 63];
    } else if (form.padded) {
      out += '=';
    }
    if (rest > 2) {
      out += form.alphabet[v & 63];
    } else if (form.padded) {
      out += '=';
    }
  }
  return out;
}

namespace {

// Decodes the leading groups of four alphabet characters straight into `out`
// and returns how many characters they took: the whole text, or up to the
// first group holding padding, a line break, a bad character or the end.
size_t DecodeWholeGroups(std::string_view text, const Base64Form& form, std::string& out) {
  out.resize(text.size() / 4 * 3);
  char* o = out.data();
  size_t i = 0;
  for (; i + 4 <= text.size(); i += 4, o += 3) {
    const int a = form.values[static_cast<uint8_t>(text[i])];
    const int b = form.values[static_cast<uint8_t>(text[i + 1])];
    const int c = form.values[static_cast<uint8_t>(text[i + 2])];
    const int d = form.values[static_cast<uint8_t>(text[i + 3])];
    if ((a | b | c | d) < 0) break;
    const uint32_t group = static_cast<uint32_t>(a << 18 | b << 12 | c << 6 | d);
    o[0] = static_cast<char>(group >> 16 & 0xFF);
    o[1] = static_cast<char>(group >> 8 & 0xFF);
    o[2] = static_cast<char>(group & 0xFF);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return i;
}

}  // namespace

core::Result<std::string> DecodeBase64(std::string_view text, const Base64Form& form) {
  std::string out;
  uint32_t group = 0;
  int count = 0;  // characters in the current group of four
  // What the whole groups leave, one character at a time.
  for (size_t i = DecodeWholeGroups(text, form, out); i < text.size(); ++i) {
    const char c = text[i];
    if (form.padded && IsLineBreak(c)) continue;
    if (form.padded && c == '=') {
      // Padding closes a group of two or three characters.
      if (count < 2) return Illegal(i);
      if (count == 2) {
        i = SkipLineBreaks(text, i + 1);
        if (i >= text.size()) return Illegal(text.size());
        if (text[i] != '=') return Illegal(i);
      }
      const size_t rest = SkipLineBreaks(text, i + 1);
      if (rest < text.size()) return Illegal(rest);
      AppendGroup(out, group, count);
      return out;
    }
    const int8_t v = form.values[static_cast<uint8_t>(c)];
    if (v < 0) return Illegal(i);
    group = group << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      AppendGroup(out, group, 4);
      group = 0;
      count = 0;
    }
  }
  if (count == 0) return out;
  if (form.padded) return Illegal(text.size());
  // A final group of one character carries fewer than 8 bits: it cannot be data.
  if (count == 1) return Illegal(text.size() - 1);
  AppendGroup(out, group, count);
  return out;
}

}  // namespace text
