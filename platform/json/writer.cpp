#include "platform/json/writer.hpp"

#include <array>
#include <charconv>

#include "platform/text/utf8.hpp"

namespace json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes that go into a string unchanged.
constexpr std::array<bool, 128> kPlain = [] {
  std::array<bool, 128> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 0xF]);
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

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0, start = 0;
  const auto flush = [&] { out.append(s.data() + start, i - start); };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (kPlain[c]) {
        ++i;
        continue;
      }
      flush();
      AppendAsciiEscape(out, c);
      start = ++i;
      continue;
    }
    const std::string_view rest = s.substr(i);
    const size_t len = text::Utf8SequenceLength(rest);
    if (len == 0) {
      flush();
      out += "\\ufffd";
      start = ++i;
    } else if (text::StartsWithLineSeparator(rest)) {
      flush();
      out += rest[2] == '\xA8' ? "\\u2028" : "\\u2029";
      start = i += 3;
    } else {
      i += len;
    }
  }
  flush();
  out.push_back('"');
}

void AppendCompact(std::string& out, std::string_view t) {
  bool in_string = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (!in_string) {
      if (IsSpace(c)) continue;
      if (c == '"') in_string = true;
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '\\':
        // An escape stays as written; only its first byte after the backslash
        // matters for finding the end of the string.
        out.push_back(c);
        if (i + 1 < t.size()) out.push_back(t[++i]);
        break;
      case '"':
        in_string = false;
        out.push_back(c);
        break;
      case '<':
      case '>':
      case '&':
        AppendUnicodeEscape(out, static_cast<unsigned char>(c));
        break;
      default:
        if (text::StartsWithLineSeparator(t.substr(i))) {
          out += t[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out.push_back(c);
        }
    }
  }
}

std::string ErrorBody(std::string_view message) {
  Writer w;
  w.BeginObject().Key("error").String(message).EndObject();
  return w.Take();
}

void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  const uint64_t bit = uint64_t{1} << ((depth_ - 1) & 63);
  if (first_bits_ & bit) {
    out_.push_back(',');
  } else {
    first_bits_ |= bit;
  }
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
  AppendQuoted(out_, name);
  out_.push_back(':');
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
