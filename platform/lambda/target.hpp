#pragma once
// The request target of a proxy event: its path text parsed as a URL path, and
// the query forms (decoding, merging, re-encoding with sorted keys).
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.hpp"

namespace lambda {

struct EventPath {
  std::string raw_path;   // the path as given, without query and fragment
  std::string path;       // percent-decoded
  std::string raw_query;  // the query as given, without '?'
};

// Splits off the query ('?') and fragment ('#') and percent-decodes the path.
// Fails on a malformed escape or a control character. An event's path is a URL
// reference, not an HTTP request target (web::Request::SetTarget): it may carry
// a fragment, is never in absolute or "*" form, and has not passed the HTTP
// parser, hence the control-character check.
core::Result<EventPath> ParseEventPath(std::string_view text);

// Query values by key, keys in byte order, values in the order given.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// Form decoding of "a=1&b=x+y": '+' is a space; pairs with a malformed escape are skipped.
QueryValues ParseQuery(std::string_view raw_query);

// "a=1&b=x+y": keys in byte order, keys and values escaped for a query
// (letters, digits and "-_.~" stay, a space is '+').
std::string EncodeQuery(const QueryValues& values);

}  // namespace lambda
