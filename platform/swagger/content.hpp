#pragma once
// Answers a GET for an in-memory file the way a static-file server does:
// validators (ETag, Last-Modified), conditional requests (If-Match,
// If-Unmodified-Since, If-None-Match, If-Modified-Since) and single byte
// ranges (Range, If-Range).
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/swagger/files.hpp"
#include "platform/web/context.hpp"

namespace swagger {

struct ByteRange {
  size_t first = 0;
  size_t length = 0;
};

enum class RangeKind { kNone, kSatisfiable, kUnsatisfiable };

struct RangeResult {
  RangeKind kind = RangeKind::kNone;
  ByteRange range;
};

// Interprets a Range header for a body of `size` bytes. A missing, malformed
// or multi-range header gives kNone (the whole body is sent); a well-formed
// single range beyond the end gives kUnsatisfiable.
RangeResult ParseRange(std::string_view header, size_t size);

void ServeContent(web::Context& c, std::string_view content_type, const StaticFile& file);

}  // namespace swagger
