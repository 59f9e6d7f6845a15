#include "platform/json/bind.hpp"

#include <charconv>
#include <limits>
#include <optional>

#include "platform/json/utf8.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace json {
namespace {

// Open containers allowed at once; one more fails the body.
constexpr size_t kMaxDepth = 10000;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The offending byte as shown in syntax errors: in single quotes, with the
// escapes of a quoted string literal. A byte of 0x80 and above is shown as
// the character of that code point (Latin-1).
std::string QuoteChar(unsigned char c) {
  constexpr char kHex[] = "0123456789abcdef";
  if (c == '\'') return R"('\'')";
  if (c == '"') return R"('"')";
  std::string s = "'";
  switch (c) {
    case '\a':
      s += "\\a";
      break;
    case '\b':
      s += "\\b";
      break;
    case '\f':
      s += "\\f";
      break;
    case '\n':
      s += "\\n";
      break;
    case '\r':
      s += "\\r";
      break;
    case '\t':
      s += "\\t";
      break;
    case '\v':
      s += "\\v";
      break;
    case '\\':
      s += "\\\\";
      break;
    default:
      if (c < 0x20 || c == 0x7F) {
        s += "\\x";
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 0xF]);
      } else if (c < 0x80) {
        s.push_back(static_cast<char>(c));
      } else if (c < 0xA1 || c == 0xAD) {  // C1 controls, no-break space, soft hyphen
        s += "\\u00";
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 0xF]);
      } else {
        detail::AppendRune(s, c);
      }
  }
  s.push_back('\'');
  return s;
}

// ---------------------------------------------------------------------------
// Syntax check of the first value. Iterative, with an explicit stack of open
// containers, so deep nesting costs memory, not call depth.

class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t) {}

  // Checks the value that starts at `pos` (a non-space byte) and returns the
  // offset just past it.
  core::Result<size_t> FirstValue(size_t pos) {
    pos_ = pos;
    std::string open;  // '{' or '[' per open container
    for (;;) {
      // A value starts at pos_.
      if (pos_ == t_.size()) return Eof();
      const char c = t_[pos_];
      if (c == '{' || c == '[') {
        open.push_back(c);
        if (open.size() > kMaxDepth) return Bad("exceeded max depth");
        ++pos_;
        SkipSpace();
        if (pos_ == t_.size()) return Eof();
        const char close = c == '{' ? '}' : ']';
        if (t_[pos_] != close) {
          if (c == '{' && !Key()) return std::unexpected(*error_);
          continue;
        }
        open.pop_back();
        ++pos_;
      } else if (!Scalar()) {
        return std::unexpected(*error_);
      }
      // After a value: close containers until one wants another value.
      for (;;) {
        if (open.empty()) return pos_;
        SkipSpace();
        if (pos_ == t_.size()) return Eof();
        const char d = t_[pos_];
        const bool in_array = open.back() == '[';
        if (d == ',') {
          ++pos_;
          SkipSpace();
          if (!in_array && !Key()) return std::unexpected(*error_);
          break;
        }
        if (d == (in_array ? ']' : '}')) {
          open.pop_back();
          ++pos_;
          continue;
        }
        return Bad(in_array ? "after array element" : "after object key:value pair");
      }
    }
  }

 private:
  std::unexpected<core::Error> Eof() { return core::Fail("unexpected EOF"); }
  std::unexpected<core::Error> Bad(std::string_view context) {
    return core::Fail("invalid character " + QuoteChar(t_[pos_]) + " " + std::string(context));
  }
  bool Fail(std::unexpected<core::Error> e) {
    error_ = std::move(e.error());
    return false;
  }
  bool AtEnd() const { return pos_ == t_.size(); }
  void SkipSpace() {
    while (pos_ < t_.size() && IsSpace(t_[pos_])) ++pos_;
  }

  // An object key and its colon, then the white space before the member value.
  bool Key() {
    if (AtEnd()) return Fail(Eof());
    if (t_[pos_] != '"') return Fail(Bad("looking for beginning of object key string"));
    if (!String()) return false;
    SkipSpace();
    if (AtEnd()) return Fail(Eof());
    if (t_[pos_] != ':') return Fail(Bad("after object key"));
    ++pos_;
    SkipSpace();
    return true;
  }

  // A string, number or literal at pos_.
  bool Scalar() {
    const char c = t_[pos_];
    if (c == '"') return String();
    if (c == '-' || IsDigit(c)) return Number();
    if (c == 't') return Literal("true");
    if (c == 'f') return Literal("false");
    if (c == 'n') return Literal("null");
    return Fail(Bad("looking for beginning of value"));
  }

  bool String() {
    ++pos_;
    for (;;) {
      while (pos_ < t_.size()) {
        const auto c = static_cast<unsigned char>(t_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      if (AtEnd()) return Fail(Eof());
      const char c = t_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\') return Fail(Bad("in string literal"));
      ++pos_;
      if (AtEnd()) return Fail(Eof());
      switch (t_[pos_]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++pos_;
          break;
        case 'u':
          ++pos_;
          for (int i = 0; i < 4; ++i, ++pos_) {
            if (AtEnd()) return Fail(Eof());
            if (!IsHex(t_[pos_])) return Fail(Bad("in \\u hexadecimal character escape"));
          }
          break;
        default:
          return Fail(Bad("in string escape code"));
      }
    }
  }

  void Digits() {
    while (pos_ < t_.size() && IsDigit(t_[pos_])) ++pos_;
  }

  // Text that ends where a number still needs a digit is cut off; a complete
  // number at the end is fine as the top-level value (inside a container the
  // caller then finds the closing bracket missing).
  bool Number() {
    const auto cut = [&] { return Fail(Eof()); };
    if (t_[pos_] == '-') {
      ++pos_;
      if (AtEnd()) return cut();
      if (!IsDigit(t_[pos_])) return Fail(Bad("in numeric literal"));
    }
    if (t_[pos_] == '0') {
      ++pos_;
    } else {
      Digits();
    }
    if (pos_ < t_.size() && t_[pos_] == '.') {
      ++pos_;
      if (AtEnd()) return cut();
      if (!IsDigit(t_[pos_])) return Fail(Bad("after decimal point in numeric literal"));
      Digits();
    }
    if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
      ++pos_;
      if (AtEnd()) return cut();
      if (t_[pos_] == '+' || t_[pos_] == '-') {
        ++pos_;
        if (AtEnd()) return cut();
      }
      if (!IsDigit(t_[pos_])) return Fail(Bad("in exponent of numeric literal"));
      Digits();
    }
    return true;
  }

  bool Literal(std::string_view word) {
    for (size_t i = 1; i < word.size(); ++i) {
      ++pos_;
      if (AtEnd()) return Fail(Eof());
      if (t_[pos_] != word[i]) {
        return Fail(Bad("in literal " + std::string(word) + " (expecting '" + word[i] + "')"));
      }
    }
    ++pos_;
    return true;
  }

  std::string_view t_;
  size_t pos_ = 0;
  std::optional<core::Error> error_;
};

// ---------------------------------------------------------------------------
// Filling the fields from a value that passed the syntax check.

enum class Kind { String, Number, Bool, Null, Array, Object };

Kind KindAt(char c) {
  switch (c) {
    case '"':
      return Kind::String;
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case 't':
    case 'f':
      return Kind::Bool;
    case 'n':
      return Kind::Null;
    default:
      return Kind::Number;
  }
}

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::String:
      return "string";
    case Kind::Number:
      return "number";
    case Kind::Bool:
      return "bool";
    case Kind::Null:
      return "null";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "value";
}

std::string_view TypeName(FieldType t) {
  switch (t) {
    case FieldType::String:
      return "string";
    case FieldType::Int64:
      return "int64";
    case FieldType::Int32:
      return "int32";
    case FieldType::Document:
      return "document";
  }
  return "value";
}

unsigned Hex4(std::string_view t, size_t pos) {
  unsigned v = 0;
  for (size_t i = pos; i < pos + 4; ++i) {
    const char c = t[i];
    v = v * 16 + (IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// Folds one name character for case-insensitive matching. Besides ASCII
// letters, U+017F (long s) and U+212A (Kelvin sign) fold to 's' and 'k', as in
// Unicode simple case folding; every other byte stands for itself.
char FoldAt(std::string_view s, size_t& i) {
  const char c = s[i];
  if (c == '\xC5' && s.substr(i, 2) == "\xC5\xBF") {
    i += 2;
    return 's';
  }
  if (c == '\xE2' && s.substr(i, 3) == "\xE2\x84\xAA") {
    i += 3;
    return 'k';
  }
  ++i;
  return text::LowerAscii(c);
}

// Member names match their field names under that folding.
bool SameMemberName(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (FoldAt(a, i) != FoldAt(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

class Filler {
 public:
  Filler(std::string_view t, std::string_view record, std::span<const Field> fields)
      : t_(t), record_(record), fields_(fields) {}

  core::Result<void> Top(size_t pos) {
    const Kind kind = KindAt(t_[pos]);
    if (kind == Kind::Null) return {};
    if (kind != Kind::Object) {
      return core::Fail("json: cannot unmarshal " + std::string(KindName(kind)) +
                        " into value of type " + std::string(record_));
    }
    pos = Space(pos + 1);
    std::string key;
    while (t_[pos] != '}') {
      key.clear();
      pos = Space(ReadString(pos, key));
      pos = Space(pos + 1);  // the colon
      const Field* field = Find(key);
      pos = field ? Member(*field, pos) : SkipValue(pos);
      pos = Space(pos);
      if (t_[pos] == ',') pos = Space(pos + 1);
    }
    if (first_error_) return std::unexpected(*first_error_);
    return {};
  }

 private:
  size_t Space(size_t pos) const {
    while (IsSpace(t_[pos])) ++pos;
    return pos;
  }

  const Field* Find(std::string_view key) const {
    for (const Field& f : fields_) {
      if (f.name == key) return &f;
    }
    for (const Field& f : fields_) {
      if (SameMemberName(f.name, key)) return &f;
    }
    return nullptr;
  }

  // Fills one field from the value at pos; returns the offset past the value.
  size_t Member(const Field& f, size_t pos) {
    const Kind kind = KindAt(t_[pos]);
    const size_t end = SkipValue(pos);
    if (f.type == FieldType::Document) {
      static_cast<Document*>(f.target)->text = std::string(t_.substr(pos, end - pos));
      return end;
    }
    if (kind == Kind::Null) return end;
    if (f.type == FieldType::String) {
      if (kind != Kind::String) return TypeError(f, KindName(kind), end);
      auto* out = static_cast<std::string*>(f.target);
      out->clear();
      ReadString(pos, *out);
      return end;
    }
    if (kind != Kind::Number) return TypeError(f, KindName(kind), end);
    const std::string_view text = t_.substr(pos, end - pos);
    int64_t v = 0;
    const bool integer = text.find_first_of(".eE") == std::string_view::npos;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    const bool fits = integer && ec == std::errc() && ptr == text.data() + text.size() &&
                      (f.type == FieldType::Int64 || (v >= std::numeric_limits<int32_t>::min() &&
                                                      v <= std::numeric_limits<int32_t>::max()));
    if (!fits) return TypeError(f, "number " + std::string(text), end);
    if (f.type == FieldType::Int64) {
      *static_cast<int64_t*>(f.target) = v;
    } else {
      *static_cast<int32_t*>(f.target) = static_cast<int32_t>(v);
    }
    return end;
  }

  size_t TypeError(const Field& f, std::string_view what, size_t end) {
    if (!first_error_) {
      first_error_ = core::Error("json: cannot unmarshal " + std::string(what) + " into field " +
                                 std::string(record_) + "." + std::string(f.name) + " of type " +
                                 std::string(TypeName(f.type)));
    }
    return end;
  }

  // Offset past the string that starts at pos.
  size_t SkipString(size_t pos) const {
    for (++pos;; ++pos) {
      const char c = t_[pos];
      if (c == '"') return pos + 1;
      if (c == '\\') ++pos;
    }
  }

  // Offset past the value that starts at pos.
  size_t SkipValue(size_t pos) const {
    const char c = t_[pos];
    if (c == '"') return SkipString(pos);
    if (c == '{' || c == '[') {
      size_t depth = 0;
      for (;;) {
        const char d = t_[pos];
        if (d == '"') {
          pos = SkipString(pos);
          continue;
        }
        if (d == '{' || d == '[') {
          ++depth;
        } else if ((d == '}' || d == ']') && --depth == 0) {
          return pos + 1;
        }
        ++pos;
      }
    }
    // Number or literal: runs to the next delimiter.
    while (pos < t_.size()) {
      const char d = t_[pos];
      if (IsSpace(d) || d == ',' || d == '}' || d == ']') break;
      ++pos;
    }
    return pos;
  }

  // Decodes the string at pos into out (escapes resolved; invalid UTF-8 and
  // lone surrogates become U+FFFD); returns the offset past it.
  size_t ReadString(size_t pos, std::string& out) const {
    ++pos;
    for (;;) {
      size_t run = pos;
      while (true) {
        const auto c = static_cast<unsigned char>(t_[run]);
        if (c == '"' || c == '\\' || c >= 0x80) break;
        ++run;
      }
      out.append(t_.data() + pos, run - pos);
      pos = run;
      const char c = t_[pos];
      if (c == '"') return pos + 1;
      if (c != '\\') {
        const size_t len = text::Utf8SequenceLength(t_.substr(pos));
        if (len == 0) {
          out += text::kReplacementCharacter;
          ++pos;
        } else {
          out.append(t_.data() + pos, len);
          pos += len;
        }
        continue;
      }
      const char e = t_[pos + 1];
      pos += 2;
      switch (e) {
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          char32_t r = Hex4(t_, pos);
          pos += 4;
          if (r >= 0xD800 && r <= 0xDFFF) {
            // A high surrogate pairs with an immediately following low one.
            const bool low_follows = r < 0xDC00 && t_.substr(pos, 2) == "\\u" && IsHex(t_[pos + 2]);
            const unsigned r2 = low_follows ? Hex4(t_, pos + 2) : 0;
            if (r2 >= 0xDC00 && r2 <= 0xDFFF) {
              r = 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00);
              pos += 6;
            } else {
              r = 0xFFFD;
            }
          }
          detail::AppendRune(out, r);
          break;
        }
        default:
          out.push_back(e);  // " \ /
      }
    }
  }

  std::string_view t_;
  std::string_view record_;
  std::span<const Field> fields_;
  std::optional<core::Error> first_error_;
};

}  // namespace

core::Result<void> Bind(std::string_view body, std::string_view record,
                        std::span<const Field> fields) {
  size_t start = 0;
  while (start < body.size() && IsSpace(body[start])) ++start;
  if (start == body.size()) return core::Fail("EOF");
  auto end = Scanner(body).FirstValue(start);
  if (!end) return std::unexpected(end.error());
  // Filling reads only the checked value; what follows it is never looked at.
  return Filler(body.substr(0, *end), record, fields).Top(start);
}

std::string RequiredError(std::string_view record, std::string_view field) {
  std::string path = std::string(record) + "." + std::string(field);
  return "Key: '" + path + "' Error:Field validation for '" + std::string(field) +
         "' failed on the 'required' tag";
}

}  // namespace json
