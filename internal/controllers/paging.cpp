/*
 * Reads the page and limit query parameters into a Paging whose limit is not zero and whose row
 * offset fits 64 bits, so the list handlers can divide by the limit and compute the offset without
 * checking again. ReadPaging takes each parameter through ReadParam to ParseInt64, whose errors
 * quote the client's text by way of QuoteText. A refusal writes its console line and its answer
 * before nullopt comes back, so the caller only has to return. Negative pages and limits pass.
 */
#include "internal/controllers/paging.hpp"

#include <fmt/format.h>

#include <limits>

#include "platform/console/console.hpp"

namespace controllers {

std::string QuoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // Bytes are read as unsigned so that those from 0x80 up land in the hex branch as two digits: a
  // UTF-8 é comes out as \xc3\xa9.
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(ch));
    } else if (ch < 0x20 || ch >= 0x7f) {
      out += fmt::format("\\x{:02x}", ch);
    } else {
      out.push_back(static_cast<char>(ch));
    }
  }
  out.push_back('"');
  return out;
}

namespace {

core::Error ParseError(std::string_view text, std::string_view reason) {
  return core::Error(fmt::format("parsing {}: {}", QuoteText(text), reason));
}

constexpr std::string_view kSyntax = "invalid syntax";
constexpr std::string_view kRange = "value out of range";

// Converts one parameter; on failure writes `line` and answers 400.
std::optional<int64_t> ReadParam(web::Context& c, std::string_view key, std::string_view fallback,
                                 std::string_view line, std::string* text_out) {
  std::string text = c.DefaultQuery(key, fallback);
  auto value = ParseInt64(text);
  if (!value) {
    console::Line(line);
    AnswerError(c, value.error());
    return std::nullopt;
  }
  // The text as sent is kept for later refusals: limit=00 converts to 0, yet the error quotes
  // "00".
  if (text_out) *text_out = std::move(text);
  return *value;
}

}  // namespace

core::Result<int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // One sign at most is taken off. "+-5" then fails on the '-', and a lone "-" leaves no digits;
  // both are syntax errors.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::unexpected(ParseError(text, kSyntax));
  // Scanned left to right: the first fault found decides the reason.
  uint64_t magnitude = 0;
  // Twenty nines followed by an x give a range error, because the twentieth digit overflows before
  // the x is reached.
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::unexpected(ParseError(text, kSyntax));
    if (__builtin_mul_overflow(magnitude, uint64_t{10}, &magnitude) ||
        __builtin_add_overflow(magnitude, static_cast<uint64_t>(ch - '0'), &magnitude)) {
      return std::unexpected(ParseError(text, kRange));
    }
  }
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    // The negative side reaches one further than the positive: 9223372036854775808 is accepted
    // after a minus only. That value is returned as the minimum directly, since it has no positive
    // int64_t to negate.
    if (magnitude > kMaxPositive + 1) return std::unexpected(ParseError(text, kRange));
    return magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min()
                                         : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return std::unexpected(ParseError(text, kRange));
  return static_cast<int64_t>(magnitude);
}

std::optional<Paging> ReadPaging(web::Context& c) {
  std::string page_text, limit_text;
  auto page = ReadParam(c, "page", "1", "error : page", &page_text);
  if (!page) return std::nullopt;
  auto limit = ReadParam(c, "limit", "10", "error : limit", &limit_text);
  if (!limit) return std::nullopt;
  // A page size of zero leaves no page count to compute; refuse it before querying.
  if (*limit == 0) {
    console::Line("error : limit");
    BadRequest(
        c, fmt::format("parsing {}: a page size of zero is not allowed", QuoteText(limit_text)));
    return std::nullopt;
  }
  // The row offset (page - 1) * limit must fit the 64-bit range of the query.
  int64_t offset = 0;
  // Only the overflow check matters here; the offset is dropped. Page 3 at limit 10 gives 20,
  // while the lowest 64-bit page already fails at the subtraction. The page is blamed even when a
  // huge limit caused the overflow.
  if (__builtin_sub_overflow(*page, int64_t{1}, &offset) ||
      __builtin_mul_overflow(offset, *limit, &offset)) {
    console::Line("error : page");
    BadRequest(c, ParseError(page_text, kRange).message);
    return std::nullopt;
  }
  return Paging{*page, *limit};
}

void FailList(web::Context& c, const core::Error& error) {
  console::Line("error : list");
  AnswerError(c, error);
}

}  // namespace controllers
