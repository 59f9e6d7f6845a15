#pragma once
// Compact JSON output in the service's one convention: no insignificant white
// space, no trailing line break, and inside strings <, > and & written as
// \u003c, \u003e and \u0026 (also U+2028/U+2029 as escapes; invalid UTF-8 as U+FFFD).
#include <cstdint>
#include <string>
#include <string_view>

namespace json {

class Writer {
 public:
  Writer() { out_.reserve(256); }

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  // Member name inside an object; the value call that follows supplies the value.
  Writer& Key(std::string_view name);
  Writer& String(std::string_view value);
  Writer& Int(int64_t value);
  Writer& Bool(bool value);
  Writer& Null();
  // A JSON text held verbatim (a JSON document member): written compacted with
  // the same string escaping as everything else; empty text is written as null.
  Writer& RawCompact(std::string_view json_text);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  // The comma before a value, unless it follows a key or opens its container.
  void Separate() {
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
  std::string out_;
  // One bit per open container: whether a value was already written in it.
  uint64_t first_bits_ = 0;
  int depth_ = 0;
  bool after_key_ = false;
};

// Appends `value` as a quoted JSON string with the escaping rules above.
void AppendQuoted(std::string& out, std::string_view value);
// Compacts a well-formed JSON text (drops white space between tokens) with the
// escaping rules above applied inside strings.
void AppendCompact(std::string& out, std::string_view json_text);
// {"error":"<message>"} — the error body of every failed request.
std::string ErrorBody(std::string_view message);

}  // namespace json
