#pragma once
// Percent codecs of URL parts and the pairs of a query string.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.hpp"

namespace text {

// What a '+' stands for when decoding: itself (paths) or a space (query forms).
enum class Plus { kLiteral, kSpace };

// Decodes %XX escapes (either letter case). Fails with
// `invalid URL escape "%zz"`, quoting the first malformed escape (at most three characters).
core::Result<std::string> DecodePercent(std::string_view text, Plus plus);

// Escapes a decoded path for a redirect location: letters, digits,
// "-_.~$&+,/:;=@" stay, every other byte is %XX.
std::string EscapeRedirectPath(std::string_view path);
// Escapes text as one path segment: letters, digits and "-_.~" stay.
std::string EscapePathSegment(std::string_view text);
// Escapes a query key or value: letters, digits and "-_.~" stay, a space is '+'.
std::string EscapeQueryComponent(std::string_view text);
// Writes bytes of 0x80 and above as %XX; ASCII stays as it is.
std::string EscapeNonAscii(std::string_view text);

// One "key=value" of a raw query, still encoded; `value` is absent without '='.
struct RawPair {
  std::string_view key;
  std::optional<std::string_view> value;
};
// The '&'-separated pairs of a raw query (no '?'), empty ones left out.
std::vector<RawPair> SplitQuery(std::string_view raw_query);

// Which pairs of a query count when it is decoded as a form.
enum class QueryRule {
  kEngine,      // request queries of the HTTP engine: pairs holding ';' are skipped
  kProxyEvent,  // proxy event paths: ';' is an ordinary character
};
struct QueryPair {
  std::string key;
  std::string value;  // empty for a key without '='
};
// Form-decodes every pair ('+' is a space); pairs with a malformed escape are skipped.
std::vector<QueryPair> DecodeQuery(std::string_view raw_query, QueryRule rule);
// The first value of `key` under the same rules, or nullopt.
std::optional<std::string> FindQueryValue(std::string_view raw_query, std::string_view key,
                                          QueryRule rule);

}  // namespace text
