/*
 * Splits an event's path text into path and query, and turns query text into a sorted map and
 * back. Between ParseQuery and EncodeQuery a caller can merge in other values, and the encoded
 * text still comes out in key order.
 */
#include "platform/lambda/target.hpp"

#include "platform/text/percent.hpp"

namespace lambda {

core::Result<EventPath> ParseEventPath(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return core::Fail("invalid control character in URL");
    }
  }
  // The fragment goes first, so a '?' behind '#' starts no query: /a#b?c gives the path /a.
  std::string_view rest = text.substr(0, text.find('#'));
  EventPath out;
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    out.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  core::Result<std::string> decoded = text::DecodePercent(rest, text::Plus::kLiteral);
  if (!decoded) return std::unexpected(decoded.error());
  out.raw_path = std::string(rest);
  out.path = std::move(*decoded);
  return out;
}

QueryValues ParseQuery(std::string_view raw_query) {
  QueryValues values;
  for (text::QueryPair& pair : text::DecodeQuery(raw_query, text::QueryRule::kProxyEvent)) {
    values[std::move(pair.key)].push_back(std::move(pair.value));
  }
  return values;
}

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    std::string escaped_key = text::EscapeQueryComponent(key);
    for (const std::string& value : list) {
      // A key with an empty list writes nothing, not even a separator.
      if (!out.empty()) out += '&';
      out += escaped_key;
      out += '=';
      out += text::EscapeQueryComponent(value);
    }
  }
  return out;
}

}  // namespace lambda
