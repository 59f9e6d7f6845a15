// The shared text codecs on arbitrary bytes: what an escape writes decodes back
// to the input, base64 round-trips in both forms, replaced UTF-8 is well-formed,
// the query decoders agree with each other, and a parsed HTTP date prints and
// parses back to the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/ascii.hpp"
#include "platform/text/base64.hpp"
#include "platform/text/collation.hpp"
#include "platform/text/http_date.hpp"
#include "platform/text/percent.hpp"
#include "platform/text/utf8.hpp"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckPercent(std::string_view in) {
  for (text::Plus plus : {text::Plus::kLiteral, text::Plus::kSpace}) {
    auto decoded = text::DecodePercent(in, plus);
    if (!decoded) Check(decoded.error().message.starts_with("invalid URL escape \"%"));
  }
  Check(text::DecodePercent(text::EscapeRedirectPath(in), text::Plus::kLiteral).value() == in);
  Check(text::DecodePercent(text::EscapePathSegment(in), text::Plus::kLiteral).value() == in);
  Check(text::DecodePercent(text::EscapeQueryComponent(in), text::Plus::kSpace).value() == in);
  const std::string non_ascii = text::EscapeNonAscii(in);
  for (unsigned char ch : non_ascii) Check(ch < 0x80);
}

void CheckQuery(std::string_view in) {
  for (text::QueryRule rule : {text::QueryRule::kEngine, text::QueryRule::kProxyEvent}) {
    const auto pairs = text::DecodeQuery(in, rule);
    for (size_t i = 0; i < pairs.size(); ++i) {
      size_t first = 0;
      while (pairs[first].key != pairs[i].key) ++first;
      Check(text::FindQueryValue(in, pairs[i].key, rule) == pairs[first].value);
    }
  }
}

void CheckBase64(std::string_view in) {
  for (const text::Base64Form* form : {&text::kBase64Standard, &text::kBase64Url}) {
    Check(text::DecodeBase64(text::EncodeBase64(in, *form), *form).value() == in);
    auto decoded = text::DecodeBase64(in, *form);
    if (!decoded) Check(decoded.error().message.starts_with("illegal base64 data at input byte "));
  }
}

void CheckUtf8(std::string_view in) {
  const std::string valid = text::ValidUtf8(in);
  for (std::string_view rest = valid; !rest.empty();) {
    const size_t n = text::Utf8SequenceLength(rest);
    Check(n > 0);
    rest.remove_prefix(n);
  }
  if (in.empty() || text::Utf8SequenceLength(in) == in.size()) Check(valid == in);
}

// Two weight bytes per character; every byte that starts no character weighs as
// the U+FFFD that ValidUtf8 puts in its place; ASCII case and trailing spaces
// do not count.
void CheckCollationKey(std::string_view in) {
  const std::string key = text::GeneralCiKey(in);
  Check(key.size() % 2 == 0);
  Check(text::GeneralCiKey(text::ValidUtf8(in)) == key);
  Check(text::GeneralCiKey(text::ToLowerAscii(in)) == text::GeneralCiKey(text::ToUpperAscii(in)));
  Check(text::GeneralCiKey(std::string(in) + "  ") == key);
}

void CheckDate(std::string_view in) {
  const auto parsed = text::ParseHTTPDate(in);
  if (parsed) Check(text::ParseHTTPDate(text::FormatHTTPDate(*parsed)) == parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckPercent(in);
  CheckQuery(in);
  CheckBase64(in);
  CheckUtf8(in);
  CheckCollationKey(in);
  CheckDate(in);
  Check(text::EqualFold(text::ToUpperAscii(in), text::ToLowerAscii(in)));
  return 0;
}
