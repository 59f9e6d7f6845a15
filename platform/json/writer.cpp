#include "platform/json/writer.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <initializer_list>

#include "platform/text/utf8.hpp"

namespace json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that go into a string unchanged on their own (no byte of a multi-byte sequence).
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

// Eight bytes at a time: whether any of them needs more than a copy.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

uint64_t Load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Non-zero when some byte of `w` is zero (exact as to whether one is).
constexpr uint64_t HasZero(uint64_t w) { return (w - kOnes) & ~w & kHighs; }
constexpr uint64_t HasByte(uint64_t w, unsigned char c) { return HasZero(w ^ (kOnes * c)); }

// A control byte, a byte of a multi-byte sequence, or one of " \ < > &.
constexpr uint64_t NeedsQuoting(uint64_t w) {
  return ((w - kOnes * 0x20) & ~w & kHighs) | (w & kHighs) | HasByte(w, '"') | HasByte(w, '\\') |
         HasByte(w, '<') | HasByte(w, '>') | HasByte(w, '&');
}

// Inside a string of a held JSON text: the end of the string, an escape, < > &,
// or the first byte of U+2028/U+2029.
constexpr uint64_t NeedsCompacting(uint64_t w) {
  return HasByte(w, '"') | HasByte(w, '\\') | HasByte(w, '<') | HasByte(w, '>') |
         HasByte(w, '&') | HasByte(w, 0xE2);
}

// The first byte from `p` on that lies in a word where `special` found something
// (or the last few bytes, which no word covers).
template <uint64_t (*special)(uint64_t)>
const char* SkipWords(const char* p, const char* end) {
  while (end - p >= 8 && special(Load8(p)) == 0) p += 8;
  return p;
}

void AppendUnicodeEscape(std::string& out, unsigned code) {
  const char escape[6] = {'\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF],
                          kHex[(code >> 4) & 0xF], kHex[code & 0xF]};
  out.append(escape, sizeof escape);
}

// The escape of an ASCII byte that is not plain.
void AppendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      AppendUnicodeEscape(out, c);  // other control bytes and < > &
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr std::array<bool, 256> StopTable(std::initializer_list<unsigned char> stops) {
  std::array<bool, 256> t{};
  for (unsigned char c : stops) t[c] = true;
  return t;
}

// Where compacting stops copying: outside strings at white space and a
// string's start; inside at what NeedsCompacting looks for.
constexpr auto kOutsideStop = StopTable({' ', '\t', '\n', '\r', '"'});
constexpr auto kInsideStop = StopTable({'"', '\\', '<', '>', '&', 0xE2});

}  // namespace

namespace {

// The first byte from `p` on that needs more than a copy, or `end`.
const char* FirstToQuote(const char* p, const char* end) {
  p = SkipWords<NeedsQuoting>(p, end);
  while (p < end && kPlain[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Appends '"', `s` and `closing` with one growth of `out` (the usual case of a
// string that needs no escape).
void AppendPlainQuoted(std::string& out, std::string_view s, std::string_view closing) {
  const size_t old = out.size();
  const size_t size = old + 1 + s.size() + closing.size();
  out.resize_and_overwrite(size, [&](char* d, size_t) {
    d[old] = '"';
    if (!s.empty()) std::memcpy(d + old + 1, s.data(), s.size());
    std::memcpy(d + old + 1 + s.size(), closing.data(), closing.size());
    return size;
  });
}

// Appends `s` quoted, then `closing`: the closing quote and whatever follows it.
void AppendQuotedClosing(std::string& out, std::string_view s, std::string_view closing) {
  const char* const end = s.data() + s.size();
  const char* p = FirstToQuote(s.data(), end);
  if (p == end) {
    AppendPlainQuoted(out, s, closing);
    return;
  }
  out.push_back('"');
  const char* run = s.data();  // the first byte not yet appended
  const auto flush = [&] { out.append(run, static_cast<size_t>(p - run)); };
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      flush();
      AppendAsciiEscape(out, c);
      run = ++p;
    } else {
      const std::string_view rest(p, static_cast<size_t>(end - p));
      const size_t len = text::Utf8SequenceLength(rest);
      if (len == 0) {
        flush();
        out += "\\ufffd";
        run = ++p;
      } else if (text::StartsWithLineSeparator(rest)) {
        flush();
        out += rest[2] == '\xA8' ? "\\u2028" : "\\u2029";
        run = p += 3;
      } else {
        p += len;
      }
    }
    p = FirstToQuote(p, end);
  }
  flush();
  out.append(closing);
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) { AppendQuotedClosing(out, s, "\""); }

void AppendCompact(std::string& out, std::string_view t) {
  const char* p = t.data();
  const char* const end = p + t.size();
  const char* run = p;  // the first byte not yet appended
  const auto flush = [&] { out.append(run, static_cast<size_t>(p - run)); };
  while (p < end) {
    // Outside a string: copy up to white space (dropped) or a string's start.
    while (p < end && !kOutsideStop[static_cast<unsigned char>(*p)]) ++p;
    if (p == end) break;
    if (IsSpace(*p)) {
      flush();
      while (p < end && IsSpace(*p)) ++p;
      run = p;
      continue;
    }
    ++p;  // the opening quote
    // Inside the string, up to its closing quote.
    while (p < end) {
      p = SkipWords<NeedsCompacting>(p, end);
      while (p < end && !kInsideStop[static_cast<unsigned char>(*p)]) ++p;
      if (p == end) break;
      const char c = *p;
      if (c == '"') {
        ++p;
        break;
      }
      if (c == '\\') {
        // An escape stays as written; only its first byte after the backslash
        // matters for finding the end of the string.
        p = end - p >= 2 ? p + 2 : end;
      } else if (c == '\xE2') {
        if (text::StartsWithLineSeparator(std::string_view(p, static_cast<size_t>(end - p)))) {
          flush();
          out += p[2] == '\xA8' ? "\\u2028" : "\\u2029";
          run = p += 3;
        } else {
          ++p;
        }
      } else {
        flush();
        AppendUnicodeEscape(out, static_cast<unsigned char>(c));  // < > &
        run = ++p;
      }
    }
  }
  flush();
}

std::string ErrorBody(std::string_view message) {
  Writer w;
  w.BeginObject().Key("error").String(message).EndObject();
  return w.Take();
}

Writer& Writer::BeginObject() {
  Separate();
  out_.push_back('{');
  first_bits_ &= ~(uint64_t{1} << (depth_ & 63));
  ++depth_;
  return *this;
}

Writer& Writer::EndObject() {
  --depth_;
  out_.push_back('}');
  return *this;
}

Writer& Writer::BeginArray() {
  Separate();
  out_.push_back('[');
  first_bits_ &= ~(uint64_t{1} << (depth_ & 63));
  ++depth_;
  return *this;
}

Writer& Writer::EndArray() {
  --depth_;
  out_.push_back(']');
  return *this;
}

Writer& Writer::Key(std::string_view name) {
  Separate();
  AppendQuotedClosing(out_, name, "\":");
  after_key_ = true;
  return *this;
}

Writer& Writer::String(std::string_view value) {
  Separate();
  AppendQuoted(out_, value);
  return *this;
}

Writer& Writer::Int(int64_t value) {
  Separate();
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
  return *this;
}

Writer& Writer::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  Separate();
  out_ += "null";
  return *this;
}

Writer& Writer::RawCompact(std::string_view json_text) {
  Separate();
  if (json_text.empty()) {
    out_ += "null";
  } else {
    AppendCompact(out_, json_text);
  }
  return *this;
}

}  // namespace json
