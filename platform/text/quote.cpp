/*
 * Builds escaped text in one pass over the bytes. QuoteLiteral copies plain ASCII runs whole, has
 * Utf8SequenceLength check whatever starts at 0x80 or above, and decodes a valid sequence only to
 * decide whether it is copied or written as an escape. EscapeNonPrintable runs it on the pieces
 * between quotes and backslashes, so apart from those two both forms escape the same characters.
 */
#include "platform/text/quote.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "platform/text/utf8.hpp"

namespace text {
namespace {

bool Printable(char32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r < 0x7f) return true;
  if (r <= 0xa0 || r == 0xad) return false;  // C1 controls, no-break space, soft hyphen
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200f) || (r >= 0x2028 && r <= 0x202f)) return false;
  if ((r >= 0x205f && r <= 0x206f) || r == 0x3000 || r == 0xfeff) return false;
  // Private use areas, U+FFF0 to U+FFFF (so a genuine U+FFFD is escaped too) and planes 15 and 16.
  if ((r >= 0xe000 && r <= 0xf8ff) || (r >= 0xfff0 && r <= 0xffff) || r >= 0xf0000) return false;
  return true;
}

// `len` must be the 2 to 4 that Utf8SequenceLength returned for a non-ASCII lead byte; the mask
// then keeps just the payload bits of that byte. E2 82 AC with len 3 goes 0x2, 0x82, 0x20AC.
char32_t DecodeRune(std::string_view s, size_t len) {
  const auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  char32_t r = b(0) & (0x7f >> len);
  for (size_t i = 1; i < len; ++i) r = (r << 6) | (b(i) & 0x3f);
  return r;
}

// Printable ASCII: a byte that both forms show as it is (but for quotes and
// backslashes, which QuoteLiteral escapes).
bool PlainAscii(char c) {
  const auto ch = static_cast<unsigned char>(c);
  return ch >= 0x20 && ch < 0x7f;
}

}  // namespace

std::string QuoteLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    // A run that needs no escaping goes in one piece.
    size_t run = i;
    while (run < text.size() && PlainAscii(text[run]) && text[run] != '"' && text[run] != '\\')
      ++run;
    if (run > i) {
      out.append(text.substr(i, run - i));
      i = run;
      continue;
    }
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch >= 0x80) {
      size_t len = Utf8SequenceLength(text.substr(i));
      // Only this byte is escaped and the next one is judged afresh, so a valid character right
      // after a stray byte is kept.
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
  if (std::all_of(text.begin(), text.end(), PlainAscii)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  while (true) {
    // Quotes and backslashes are ASCII, so cutting there never splits a sequence.
    const size_t stop = text.find_first_of("\"\\");
    const std::string quoted = QuoteLiteral(text.substr(0, stop));
    // Drops the quotes QuoteLiteral added; for an empty piece they are the whole result, so
    // nothing is appended.
    out.append(quoted, 1, quoted.size() - 2);
    // Without a further cut the piece just written ran to the end of the text.
    if (stop == std::string_view::npos) return out;
    out.push_back(text[stop]);
    text.remove_prefix(stop + 1);
  }
}

}  // namespace text
