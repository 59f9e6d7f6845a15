#include "platform/json/bind.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <vector>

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
        text::AppendCodePoint(s, c);
      }
  }
  s.push_back('\'');
  return s;
}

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

// ---------------------------------------------------------------------------
// One pass over the first value: the syntax is checked byte by byte while the
// members of the top-level object are decoded for their fields. Iterative,
// with an explicit stack of open containers, so deep nesting costs memory,
// not call depth. Decoded values wait until the whole value has been checked:
// a syntax error anywhere leaves every field as it was; type errors do not
// stop the other fields from being filled.

class Binder {
 public:
  Binder(std::string_view t, std::string_view record, std::span<const Field> fields)
      : t_(t), record_(record), fields_(fields) {}

  // Binds the value that starts at `pos` (a non-space byte).
  core::Result<void> Run(size_t pos) {
    pos_ = pos;
    const Kind top = KindAt(t_[pos_]);
    std::string open;  // '{' or '[' per open container
    for (;;) {
      // A value starts at pos_.
      if (AtEnd()) return Eof();
      if (open.size() == 1 && open[0] == '{') BeginMember();
      const char c = t_[pos_];
      if (c == '{' || c == '[') {
        open.push_back(c);
        if (open.size() > kMaxDepth) return Bad("exceeded max depth");
        ++pos_;
        SkipSpace();
        if (AtEnd()) return Eof();
        const char close = c == '{' ? '}' : ']';
        if (t_[pos_] != close) {
          if (c == '{' && !Key(open.size() == 1)) return std::unexpected(*error_);
          continue;
        }
        open.pop_back();
        ++pos_;
      } else if (!Scalar(member_ && decode_ ? &value_ : nullptr)) {
        return std::unexpected(*error_);
      }
      // After a value: close containers until one wants another value.
      for (;;) {
        if (member_ && open.size() == 1) EndMember();
        if (open.empty()) return Finish(top);
        SkipSpace();
        if (AtEnd()) return Eof();
        const char d = t_[pos_];
        const bool in_array = open.back() == '[';
        if (d == ',') {
          ++pos_;
          SkipSpace();
          if (!in_array && !Key(open.size() == 1)) return std::unexpected(*error_);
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
  // A decoded member value waiting for the end of the check.
  struct Pending {
    const Field* field;
    std::string text;  // strings and documents
    int64_t number = 0;
  };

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
  // Keys of the top-level object are decoded to find their field.
  bool Key(bool top_level) {
    if (AtEnd()) return Fail(Eof());
    if (t_[pos_] != '"') return Fail(Bad("looking for beginning of object key string"));
    if (top_level) key_.clear();
    if (!String(top_level ? &key_ : nullptr)) return false;
    SkipSpace();
    if (AtEnd()) return Fail(Eof());
    if (t_[pos_] != ':') return Fail(Bad("after object key"));
    ++pos_;
    SkipSpace();
    return true;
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

  // A value of the top-level object starts at pos_ (its key is in key_).
  void BeginMember() {
    member_ = Find(key_);
    member_start_ = pos_;
    decode_ = member_ && member_->type == FieldType::String && t_[pos_] == '"';
    value_.clear();
  }

  // The member value ends at pos_: keeps what its field takes, or the type error.
  void EndMember() {
    const Field& f = *member_;
    member_ = nullptr;
    const Kind kind = KindAt(t_[member_start_]);
    const std::string_view text = t_.substr(member_start_, pos_ - member_start_);
    if (f.type == FieldType::Document) {
      pending_.push_back({&f, std::string(text)});
      return;
    }
    if (kind == Kind::Null) return;
    if (f.type == FieldType::String) {
      if (kind != Kind::String) return TypeError(f, KindName(kind));
      pending_.push_back({&f, std::move(value_)});
      return;
    }
    if (kind != Kind::Number) return TypeError(f, KindName(kind));
    int64_t v = 0;
    const bool integer = text.find_first_of(".eE") == std::string_view::npos;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    const bool fits = integer && ec == std::errc() && ptr == text.data() + text.size() &&
                      (f.type == FieldType::Int64 || (v >= std::numeric_limits<int32_t>::min() &&
                                                      v <= std::numeric_limits<int32_t>::max()));
    if (!fits) return TypeError(f, "number " + std::string(text));
    pending_.push_back({&f, {}, v});
  }

  void TypeError(const Field& f, std::string_view what) {
    if (!first_error_) {
      first_error_ = core::Error("json: cannot unmarshal " + std::string(what) + " into field " +
                                 std::string(record_) + "." + std::string(f.name) + " of type " +
                                 std::string(TypeName(f.type)));
    }
  }

  // The whole value passed the check: a top-level null binds nothing, any
  // other non-object fails, an object fills its fields in member order.
  core::Result<void> Finish(Kind top) {
    if (top == Kind::Null) return {};
    if (top != Kind::Object) {
      return core::Fail("json: cannot unmarshal " + std::string(KindName(top)) +
                        " into value of type " + std::string(record_));
    }
    for (Pending& p : pending_) {
      switch (p.field->type) {
        case FieldType::String:
          *static_cast<std::string*>(p.field->target) = std::move(p.text);
          break;
        case FieldType::Document:
          static_cast<Document*>(p.field->target)->text = std::move(p.text);
          break;
        case FieldType::Int64:
          *static_cast<int64_t*>(p.field->target) = p.number;
          break;
        case FieldType::Int32:
          *static_cast<int32_t*>(p.field->target) = static_cast<int32_t>(p.number);
          break;
      }
    }
    if (first_error_) return std::unexpected(*first_error_);
    return {};
  }

  // A string, number or literal at pos_; a string is decoded into `out` when given.
  bool Scalar(std::string* out) {
    const char c = t_[pos_];
    if (c == '"') return String(out);
    if (c == '-' || IsDigit(c)) return Number();
    if (c == 't') return Literal("true");
    if (c == 'f') return Literal("false");
    if (c == 'n') return Literal("null");
    return Fail(Bad("looking for beginning of value"));
  }

  // Four hex digits at pos_, read into `value`.
  bool Hex4(unsigned& value) {
    value = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (AtEnd()) return Fail(Eof());
      const char c = t_[pos_];
      if (!IsHex(c)) return Fail(Bad("in \\u hexadecimal character escape"));
      value = value * 16 + static_cast<unsigned>(IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return true;
  }

  // The low half of a surrogate pair when the six bytes at pos_ are "\uDC00".."\uDFFF".
  std::optional<unsigned> LowSurrogateAt(size_t pos) const {
    if (t_.substr(pos, 2) != "\\u" || pos + 6 > t_.size()) return std::nullopt;
    unsigned v = 0;
    for (size_t i = pos + 2; i < pos + 6; ++i) {
      const char c = t_[i];
      if (!IsHex(c)) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (v < 0xDC00 || v > 0xDFFF) return std::nullopt;
    return v;
  }

  // Checks the string at pos_ and, when `out` is given, decodes it there
  // (escapes resolved; invalid UTF-8 and lone surrogates become U+FFFD).
  bool String(std::string* out) {
    ++pos_;
    for (;;) {
      const size_t run = pos_;
      while (pos_ < t_.size()) {
        const auto c = static_cast<unsigned char>(t_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || (out && c >= 0x80)) break;
        ++pos_;
      }
      if (out) out->append(t_.data() + run, pos_ - run);
      if (AtEnd()) return Fail(Eof());
      const auto c = static_cast<unsigned char>(t_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c >= 0x80) {  // only stopped here when decoding
        const size_t len = text::Utf8SequenceLength(t_.substr(pos_));
        if (len == 0) {
          *out += text::kReplacementCharacter;
          ++pos_;
        } else {
          out->append(t_.data() + pos_, len);
          pos_ += len;
        }
        continue;
      }
      if (c != '\\') return Fail(Bad("in string literal"));
      ++pos_;
      if (AtEnd()) return Fail(Eof());
      const char e = t_[pos_];
      char plain = 0;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          plain = e;
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          ++pos_;
          unsigned r = 0;
          if (!Hex4(r)) return false;
          if (!out) continue;
          if (r >= 0xD800 && r <= 0xDFFF) {
            // A high surrogate pairs with an immediately following low one.
            const std::optional<unsigned> low = r < 0xDC00 ? LowSurrogateAt(pos_) : std::nullopt;
            if (low) {
              r = 0x10000 + ((r - 0xD800) << 10) + (*low - 0xDC00);
              pos_ += 6;
            } else {
              r = 0xFFFD;
            }
          }
          text::AppendCodePoint(*out, r);
          continue;
        }
        default:
          return Fail(Bad("in string escape code"));
      }
      if (out) out->push_back(plain);
      ++pos_;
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
  std::string_view record_;
  std::span<const Field> fields_;
  size_t pos_ = 0;
  std::optional<core::Error> error_;        // the syntax error that ended the pass
  std::optional<core::Error> first_error_;  // the first member of a wrong type
  std::string key_;                         // the current top-level key, decoded
  const Field* member_ = nullptr;           // the field of the member value being read
  size_t member_start_ = 0;
  bool decode_ = false;  // the member value is a string its field takes
  std::string value_;    // that string, decoded
  std::vector<Pending> pending_;
};

}  // namespace

core::Result<void> Bind(std::string_view body, std::string_view record,
                        std::span<const Field> fields) {
  size_t start = 0;
  while (start < body.size() && IsSpace(body[start])) ++start;
  if (start == body.size()) return core::Fail("EOF");
  // Whatever follows the first value is never looked at.
  return Binder(body, record, fields).Run(start);
}

std::string RequiredError(std::string_view record, std::string_view field) {
  std::string path = std::string(record) + "." + std::string(field);
  return "Key: '" + path + "' Error:Field validation for '" + std::string(field) +
         "' failed on the 'required' tag";
}

}  // namespace json
