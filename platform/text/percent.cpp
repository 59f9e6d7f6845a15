/*
 * Percent-encodes and decodes URL parts and takes query strings apart. The escape functions differ
 * in the characters they keep and in how they write a space. Queries go through SplitQuery first
 * and are decoded pair by pair afterwards, so an escaped '&' or '=' never acts as a separator.
 */
#include "platform/text/percent.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace text {
namespace {

namespace urls = boost::urls;

constexpr urls::grammar::lut_chars kRedirectPathChars = urls::unreserved_chars + "$&+,/:;=@";

bool IsHex(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// The first malformed escape of `text`: the '%' and up to two characters after it.
std::string_view BadEscape(std::string_view text) {
  // Valid escapes are skipped whole. For "a%2" the text ends too early, and "%2" is returned.
  for (size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i)) {
    if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2]))
      return text.substr(i, 3);
    i += 3;
  }
  return {};
}

std::string Encode(std::string_view text, const urls::grammar::lut_chars& keep,
                   bool space_as_plus = false) {
  urls::encoding_opts opts;
  opts.space_as_plus = space_as_plus;
  return urls::encode(text, keep, opts);
}

bool Counts(const RawPair& pair, QueryRule rule) {
  if (rule != QueryRule::kEngine) return true;
  // This looks at the raw text, so under kEngine a literal ';' drops the pair while an escaped %3B
  // does not.
  return pair.key.find(';') == std::string_view::npos &&
         (!pair.value || pair.value->find(';') == std::string_view::npos);
}

}  // namespace

core::Result<std::string> DecodePercent(std::string_view text, Plus plus) {
  auto checked = urls::make_pct_string_view(text);
  // The whole text is validated before decoding, so a failure returns no partial result.
  if (!checked) return core::Fail("invalid URL escape \"" + std::string(BadEscape(text)) + "\"");
  urls::encoding_opts opts;
  opts.space_as_plus = plus == Plus::kSpace;
  return checked->decode(opts);
}

std::string EscapeRedirectPath(std::string_view path) { return Encode(path, kRedirectPathChars); }
// A '/' is escaped as %2F, so the text stays one segment.
std::string EscapePathSegment(std::string_view text) {
  return Encode(text, urls::unreserved_chars);
}
// A space becomes '+', and a literal '+' becomes %2B, which keeps the two apart.
std::string EscapeQueryComponent(std::string_view text) {
  return Encode(text, urls::unreserved_chars, true);
}
// Boost.URL cannot keep '%' itself, which this text (already escaped) must.
std::string EscapeNonAscii(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char ch : text) {
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else {
      // The two bytes C3 A9 become "%C3%A9".
      out.push_back('%');
      out.push_back(kHex[ch >> 4]);
      out.push_back(kHex[ch & 15]);
    }
  }
  return out;
}

// The pairs are views into raw_query, whose text must outlive them.
std::vector<RawPair> SplitQuery(std::string_view raw_query) {
  std::vector<RawPair> pairs;
  while (!raw_query.empty()) {
    const size_t amp = raw_query.find('&');
    const std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    // Empty pieces are dropped: "a=1&&b=2" gives two pairs.
    if (pair.empty()) continue;
    // Only the first '=' separates, so "a=b=c" has the value "b=c".
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      // No value at all, unlike "a=", whose value is present but empty.
      pairs.push_back({pair, std::nullopt});
    } else {
      pairs.push_back({pair.substr(0, eq), pair.substr(eq + 1)});
    }
  }
  return pairs;
}

std::vector<QueryPair> DecodeQuery(std::string_view raw_query, QueryRule rule) {
  std::vector<QueryPair> out;
  for (const RawPair& pair : SplitQuery(raw_query)) {
    if (!Counts(pair, rule)) continue;
    auto key = DecodePercent(pair.key, Plus::kSpace);
    auto value = DecodePercent(pair.value.value_or(std::string_view()), Plus::kSpace);
    // A pair with a malformed key or value is left out and the others are kept.
    if (key && value) out.push_back({std::move(*key), std::move(*value)});
  }
  return out;
}

// Gives the value of the first matching pair DecodeQuery would return, but decodes values only for
// matching keys.
std::optional<std::string> FindQueryValue(std::string_view raw_query, std::string_view key,
                                          QueryRule rule) {
  for (const RawPair& pair : SplitQuery(raw_query)) {
    if (!Counts(pair, rule)) continue;
    auto name = DecodePercent(pair.key, Plus::kSpace);
    if (!name || *name != key) continue;
    auto value = DecodePercent(pair.value.value_or(std::string_view()), Plus::kSpace);
    // If the value is malformed, the search goes on to a later pair with the same key.
    if (value) return std::move(*value);
  }
  return std::nullopt;
}

}  // namespace text
