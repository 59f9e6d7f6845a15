/*
 * Answers a request for an in-memory file, with support for conditional requests and single byte
 * ranges. ServeContent sets the validators, lets Evaluate decide between 412, 304 and going on,
 * and only then looks at the range, which leads to 206, 416 or the full 200. A range header that
 * can't be used is ignored rather than reported, so the client gets the whole file.
 */
#include "platform/swagger/content.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "platform/text/ascii.hpp"
#include "platform/text/http_date.hpp"

namespace swagger {

namespace {

// Accepts digits alone: a sign, a trailing character or a value too large for size_t gives no
// result.
std::optional<size_t> ParseDigits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Whether a list of entity tags ("*" or "a", W/"b", ...) holds `etag`.
// Weak comparison ignores the W/ marker; strong comparison refuses weak tags.
bool ListHasTag(std::string_view list, std::string_view etag, bool weak) {
  if (text::Trim(list) == "*") return true;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view tag = text::Trim(list.substr(0, comma));
    // Advanced before the tag is examined, so the `continue` below moves on to the next tag. Since
    // the list is cut at every comma, `etag` must not contain one.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (tag.starts_with("W/")) {
      if (!weak) continue;
      tag.remove_prefix(2);
    }
    if (tag == etag) return true;
  }
  return false;
}

enum class Precondition { kProceed, kNotModified, kFailed };

// The tag headers outrank the dates: when If-None-Match is present but doesn't match,
// If-Modified-Since isn't consulted. A date that can't be parsed is ignored.
Precondition Evaluate(const web::Context& c, const StaticFile& file) {
  const web::Headers& h = c.req.headers;
  if (h.Has("If-Match")) {
    if (!ListHasTag(h.Get("If-Match"), file.etag, false)) return Precondition::kFailed;
  } else if (h.Has("If-Unmodified-Since")) {
    const auto since = text::ParseHTTPDate(h.Get("If-Unmodified-Since"));
    if (since && file.modified > *since) return Precondition::kFailed;
  }
  if (h.Has("If-None-Match")) {
    if (ListHasTag(h.Get("If-None-Match"), file.etag, true)) return Precondition::kNotModified;
  } else if (h.Has("If-Modified-Since")) {
    const auto since = text::ParseHTTPDate(h.Get("If-Modified-Since"));
    if (since && file.modified <= *since) return Precondition::kNotModified;
  }
  return Precondition::kProceed;
}

// If-Range: the range applies only while the client's validator still matches.
bool RangeStillValid(const web::Context& c, const StaticFile& file) {
  if (!c.req.headers.Has("If-Range")) return true;
  const std::string_view value = text::Trim(c.req.headers.Get("If-Range"));
  // Compared as written, without dropping a W/ marker.
  if (value.starts_with('"') || value.starts_with("W/")) return value == file.etag;
  const auto date = text::ParseHTTPDate(value);
  // Only the very same time counts, unlike the ordering used in Evaluate; an unreadable date means
  // the whole file is sent.
  return date && *date == file.modified;
}

}  // namespace

// Malformed input, another unit or several ranges give the default result, the same one
// ServeContent starts from when there is no Range header. Unsatisfiable is kept for well-formed
// ranges that select nothing.
RangeResult ParseRange(std::string_view header, size_t size) {
  header = text::Trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return {};
  const std::string_view ranges = text::Trim(header.substr(kUnit.size()));
  if (ranges.find(',') != std::string_view::npos) return {};
  const size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view first_text = text::Trim(ranges.substr(0, dash));
  const std::string_view last_text = text::Trim(ranges.substr(dash + 1));

  if (first_text.empty()) {  // "-n": the last n bytes
    const auto suffix = ParseDigits(last_text);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {RangeKind::kUnsatisfiable, {}};
    // A suffix longer than the file means all of it. With size 1000, "-200" gives first 800 and
    // length 200.
    const size_t length = std::min(*suffix, size);
    return {RangeKind::kSatisfiable, {size - length, length}};
  }
  const auto first = ParseDigits(first_text);
  if (!first) return {};
  // An empty file is handled apart because size - 1 would wrap around; the test against `size`
  // below then rejects every start.
  size_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    const auto given = ParseDigits(last_text);
    if (!given || *given < *first) return {};
    // An end past the file is cut back: with size 1000, "900-2000" gives last 999 and length 100.
    last = std::min(*given, last);
  }
  // Must precede the subtraction below, where a start beyond `last` would wrap around.
  if (*first >= size) return {RangeKind::kUnsatisfiable, {}};
  return {RangeKind::kSatisfiable, {*first, last - *first + 1}};
}

void ServeContent(web::Context& c, std::string_view content_type, const StaticFile& file) {
  web::Headers& out = c.res.Header();
  // Set before any decision, so the 304, 412 and 416 answers carry these headers as well.
  out.Set("Accept-Ranges", "bytes");
  out.Set("ETag", file.etag);
  out.Set("Last-Modified", text::FormatHTTPDate(file.modified));

  switch (Evaluate(c, file)) {
    case Precondition::kFailed:
      c.Data(412, "text/plain; charset=utf-8", "Precondition Failed");
      return;
    case Precondition::kNotModified:
      out.Del("Content-Type");
      c.Status(304);
      // No body follows, so the headers are sent explicitly.
      c.res.WriteHeaderNow();
      return;
    case Precondition::kProceed:
      break;
  }

  const size_t size = file.bytes.size();
  RangeResult range;
  if (c.req.headers.Has("Range") && RangeStillValid(c, file))
    range = ParseRange(c.req.headers.Get("Range"), size);
  switch (range.kind) {
    case RangeKind::kUnsatisfiable:
      out.Set("Content-Range", fmt::format("bytes */{}", size));
      c.Data(416, "text/plain; charset=utf-8", "Range Not Satisfiable");
      return;
    case RangeKind::kSatisfiable: {
      const ByteRange r = range.range;
      // The end in Content-Range is inclusive, hence the - 1: first 800 and length 200 of 1000
      // give "bytes 800-999/1000".
      out.Set("Content-Range",
              fmt::format("bytes {}-{}/{}", r.first, r.first + r.length - 1, size));
      c.StaticData(206, content_type, file.bytes.substr(r.first, r.length));
      return;
    }
    case RangeKind::kNone:
      c.StaticData(200, content_type, file.bytes);
      return;
  }
}

}  // namespace swagger
