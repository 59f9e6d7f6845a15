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

// Sixteen bytes at a time (the compiler's portable vectors: SSE2, NEON):
// each lane of a stop mask is -1 where its byte needs more than a copy.
using Chunk = signed char __attribute__((vector_size(16)));
constexpr size_t kChunk = sizeof(Chunk);

Chunk LoadChunk(const char* p) {
  Chunk v;
  std::memcpy(&v, p, kChunk);
  return v;
}

bool AnyLane(Chunk mask) {
  uint64_t halves[2];
  std::memcpy(halves, &mask, kChunk);
  return (halves[0] | halves[1]) != 0;
}

// A control byte, a byte of a multi-byte sequence (negative as a signed
// byte), or one of " \ < > &.
Chunk QuotingStops(Chunk v) {
  return (v < 0x20) | (v == '"') | (v == '\\') | (v == '<') | (v == '>') | (v == '&');
}

// Inside a string of a held JSON text: the end of the string, an escape, < > &,
// or the first byte of U+2028/U+2029.
Chunk CompactingStops(Chunk v) {
  return (v == '"') | (v == '\\') | (v == '<') | (v == '>') | (v == '&') |
         (v == static_cast<signed char>(0xE2));
}

// The last `n` (1..15) bytes of a text ending at `end` as one chunk, without
// reading past them: two overlapping loads cover them (a byte counted twice
// stops no differently), and lanes left over hold a byte that never stops.
Chunk LoadTail(const char* end, size_t n) {
  uint64_t halves[2] = {0x6161616161616161ull, 0x6161616161616161ull};  // 'a'
  const char* p = end - n;
  if (n >= 8) {
    std::memcpy(&halves[0], p, 8);
    std::memcpy(&halves[1], end - 8, 8);
  } else if (n >= 4) {
    std::memcpy(&halves[0], p, 4);
    std::memcpy(reinterpret_cast<char*>(&halves[0]) + 4, end - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) reinterpret_cast<char*>(&halves[0])[i] = p[i];
  }
  Chunk v;
  std::memcpy(&v, halves, kChunk);
  return v;
}

// The start of the first sixteen bytes from `p` on that hold a stop (the stop
// is within them), or `end` when there is none.
template <Chunk (*stops)(Chunk)>
const char* SkipChunks(const char* p, const char* end) {
  while (end - p >= static_cast<ptrdiff_t>(kChunk) && !AnyLane(stops(LoadChunk(p)))) p += kChunk;
  if (end - p >= static_cast<ptrdiff_t>(kChunk) || p == end) return p;
  return AnyLane(stops(LoadTail(end, static_cast<size_t>(end - p)))) ? p : end;
}

// The two outputs the writing below serves: a Writer's text, and a plain
// string that callers append to.
class StringOut {
 public:
  explicit StringOut(std::string& s) : s_(s) {}
  char* Extend(size_t n) {
    const size_t old = s_.size();
    // The new bytes are written by the caller right after.
    s_.resize_and_overwrite(old + n, [&](char*, size_t) { return old + n; });
    return s_.data() + old;
  }
  void Put(char c) { s_.push_back(c); }
  void Put(std::string_view t) { s_.append(t); }

 private:
  std::string& s_;
};

template <class Out>
void PutUnicodeEscape(Out& out, unsigned code) {
  char* d = out.Extend(6);
  d[0] = '\\';
  d[1] = 'u';
  d[2] = kHex[(code >> 12) & 0xF];
  d[3] = kHex[(code >> 8) & 0xF];
  d[4] = kHex[(code >> 4) & 0xF];
  d[5] = kHex[code & 0xF];
}

// The escape of an ASCII byte that is not plain.
template <class Out>
void PutAsciiEscape(Out& out, unsigned char c) {
  switch (c) {
    case '"':
      out.Put("\\\"");
      break;
    case '\\':
      out.Put("\\\\");
      break;
    case '\n':
      out.Put("\\n");
      break;
    case '\r':
      out.Put("\\r");
      break;
    case '\t':
      out.Put("\\t");
      break;
    default:
      PutUnicodeEscape(out, c);  // other control bytes and < > &
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr std::array<bool, 256> StopTable(std::initializer_list<unsigned char> stops) {
  std::array<bool, 256> t{};
  for (unsigned char c : stops) t[c] = true;
  return t;
}

// Where compacting stops copying: outside strings at white space and a
// string's start; inside at what CompactingStops looks for.
constexpr auto kOutsideStop = StopTable({' ', '\t', '\n', '\r', '"'});
constexpr auto kInsideStop = StopTable({'"', '\\', '<', '>', '&', 0xE2});

}  // namespace

namespace {

// The first byte from `p` on that needs more than a copy, or `end`.
const char* FirstToQuote(const char* p, const char* end) {
  p = SkipChunks<QuotingStops>(p, end);
  while (p < end && kPlain[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Appends `s` quoted, then `closing`: the closing quote and whatever follows it.
template <class Out>
void PutQuoted(Out& out, std::string_view s, std::string_view closing) {
  const char* const end = s.data() + s.size();
  const char* p = FirstToQuote(s.data(), end);
  if (p == end) {
    // The usual case, a string that needs no escape: one step.
    char* d = out.Extend(1 + s.size() + closing.size());
    *d++ = '"';
    if (!s.empty()) std::memcpy(d, s.data(), s.size());
    d += s.size();
    for (char c : closing) *d++ = c;  // one or two bytes
    return;
  }
  out.Put('"');
  const char* run = s.data();  // the first byte not yet appended
  const auto flush = [&] { out.Put(std::string_view(run, static_cast<size_t>(p - run))); };
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      flush();
      PutAsciiEscape(out, c);
      run = ++p;
    } else {
      const std::string_view rest(p, static_cast<size_t>(end - p));
      const size_t len = text::Utf8SequenceLength(rest);
      if (len == 0) {
        flush();
        out.Put("\\ufffd");
        run = ++p;
      } else if (text::StartsWithLineSeparator(rest)) {
        flush();
        out.Put(rest[2] == '\xA8' ? "\\u2028" : "\\u2029");
        run = p += 3;
      } else {
        p += len;
      }
    }
    p = FirstToQuote(p, end);
  }
  flush();
  out.Put(closing);
}

template <class Out>
void PutCompact(Out& out, std::string_view t) {
  const char* p = t.data();
  const char* const end = p + t.size();
  const char* run = p;  // the first byte not yet appended
  const auto flush = [&] { out.Put(std::string_view(run, static_cast<size_t>(p - run))); };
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
      p = SkipChunks<CompactingStops>(p, end);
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
          out.Put(p[2] == '\xA8' ? "\\u2028" : "\\u2029");
          run = p += 3;
        } else {
          ++p;
        }
      } else {
        flush();
        PutUnicodeEscape(out, static_cast<unsigned char>(c));  // < > &
        run = ++p;
      }
    }
  }
  flush();
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  StringOut to(out);
  PutQuoted(to, s, "\"");
}

void AppendCompact(std::string& out, std::string_view t) {
  StringOut to(out);
  PutCompact(to, t);
}

std::string ErrorBody(std::string_view message) {
  Writer w;
  w.BeginObject().Key("error").String(message).EndObject();
  return w.Take();
}

void OutText::Put(std::string_view s) {
  if (!s.empty()) std::memcpy(Extend(s.size()), s.data(), s.size());
}

void OutText::Grow(size_t n) {
  size_t room = room_.size() < 64 ? 64 : room_.size();
  while (room - size_ < n) room *= 2;
  Resize(room);
}

// The room is not cleared: only what was written is ever read.
void OutText::Resize(size_t room) {
  room_.resize_and_overwrite(room, [room](char*, size_t) { return room; });
}

std::string OutText::Take() {
  room_.resize(size_);
  size_ = 0;
  return std::move(room_);
}

Writer& Writer::BeginObject() {
  Separate();
  out_.Put('{');
  first_bits_ &= ~(uint64_t{1} << (depth_ & 63));
  ++depth_;
  return *this;
}

Writer& Writer::EndObject() {
  --depth_;
  out_.Put('}');
  return *this;
}

Writer& Writer::BeginArray() {
  Separate();
  out_.Put('[');
  first_bits_ &= ~(uint64_t{1} << (depth_ & 63));
  ++depth_;
  return *this;
}

Writer& Writer::EndArray() {
  --depth_;
  out_.Put(']');
  return *this;
}

Writer& Writer::Key(std::string_view name) {
  Separate();
  PutQuoted(out_, name, "\":");
  after_key_ = true;
  return *this;
}

Writer& Writer::String(std::string_view value) {
  Separate();
  PutQuoted(out_, value, "\"");
  return *this;
}

Writer& Writer::Int(int64_t value) {
  Separate();
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.Put(std::string_view(buf, static_cast<size_t>(end - buf)));
  return *this;
}

Writer& Writer::Bool(bool value) {
  Separate();
  out_.Put(value ? "true" : "false");
  return *this;
}

Writer& Writer::Null() {
  Separate();
  out_.Put("null");
  return *this;
}

Writer& Writer::RawCompact(std::string_view json_text) {
  Separate();
  if (json_text.empty()) {
    out_.Put("null");
  } else {
    PutCompact(out_, json_text);
  }
  return *this;
}

}  // namespace json
