#pragma once
// A JSON document member (`tag`, `choice`, `answer`): any JSON value held as
// its exact text, or nothing at all when the member was absent.
#include <optional>
#include <string>
#include <string_view>

namespace json {

struct Document {
  std::optional<std::string> text;  // exact bytes as received or as stored; nullopt = empty

  bool Empty() const { return !text.has_value(); }
  // The exact text; empty text for an empty document.
  std::string_view Text() const { return text ? std::string_view(*text) : std::string_view(); }
  friend bool operator==(const Document&, const Document&) = default;
};

}  // namespace json
