#pragma once
// Compact JSON output in the service's one convention: no insignificant white
// space, no trailing line break, and inside strings <, > and & written as
// \u003c, \u003e and \u0026 (also U+2028/U+2029 as escapes; invalid UTF-8 as U+FFFD).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace json {

// Text that grows at its end: room is taken ahead in doubling steps, so that
// a small write is a bounds check and a copy.
class OutText {
 public:
  explicit OutText(size_t room) { Resize(room); }
  // `n` more bytes at the end, for the caller to fill.
  char* Extend(size_t n) {
    if (room_.size() - size_ < n) Grow(n);
    char* at = room_.data() + size_;
    size_ += n;
    return at;
  }
  void Put(char c) { *Extend(1) = c; }
  void Put(std::string_view s);
  std::string_view View() const { return {room_.data(), size_}; }
  // The memory the text holds.
  size_t Capacity() const { return room_.capacity(); }
  std::string Take();

 private:
  void Grow(size_t n);
  void Resize(size_t room);
  std::string room_;  // written up to size_
  size_t size_ = 0;
};

class Writer {
 public:
  Writer() : out_(256) {}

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

  std::string_view str() const { return out_.View(); }
  // The memory the text holds so far.
  size_t Capacity() const { return out_.Capacity(); }
  std::string Take() { return out_.Take(); }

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
      out_.Put(',');
    } else {
      first_bits_ |= bit;
    }
  }
  OutText out_;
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
