#pragma once
// URL text helpers of the engine: percent decoding of paths and query values,
// path escaping and cleaning for redirect locations, query lookup.
#include <optional>
#include <string>
#include <string_view>

namespace web {

// Decodes %XX escapes of a path ('+' stays '+'); nullopt on a malformed escape.
std::optional<std::string> UnescapePath(std::string_view text);
// Decodes a query key or value: %XX escapes and '+' as a space; nullopt on a malformed escape.
std::optional<std::string> UnescapeQuery(std::string_view text);
// First value of `key` in a raw query ("a=1&b=2"); pairs with a ';' or a bad
// escape are skipped, a key without '=' has the empty value.
std::optional<std::string> LookupQuery(std::string_view raw_query, std::string_view key);

// Escapes a decoded path for a URL: letters, digits, "-_.~$&+,/:;=@" stay, the rest is %XX.
std::string EscapePath(std::string_view path);
// Lexical path cleaning: collapses "//", drops "." and resolves ".."; "" gives ".".
std::string CleanPath(std::string_view path);
// Joins a group prefix and a relative route path; a trailing '/' of `relative` is kept.
std::string JoinPaths(std::string_view absolute, std::string_view relative);
// Escapes & < > " ' for HTML text.
std::string HtmlEscape(std::string_view text);
// Writes bytes of 0x80 and above as %XX.
std::string HexEscapeNonAscii(std::string_view text);

}  // namespace web
