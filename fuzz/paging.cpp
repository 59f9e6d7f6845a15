// Query strings through the paging conversion (page, limit) and the integer
// parser it uses, checked against the standard library's conversion.
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/controllers/paging.hpp"
#include "internal/models/user.hpp"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The integer parser agrees with std::from_chars on text without a '+' sign.
  auto value = controllers::ParseInt64(text);
  if (!text.empty() && text.front() != '+') {
    int64_t expected = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), expected);
    const bool whole = ec == std::errc() && end == text.data() + text.size();
    Check(value.has_value() == whole);
    if (whole) Check(*value == expected);
  }

  web::Request request;
  request.raw_query.assign(text);
  web::Response response;
  web::Context c(request, response);
  auto paging = controllers::ReadPaging(c);
  if (!paging) {
    Check(response.Status() == 400 && response.Body().rfind("{\"error\":", 0) == 0);
    return 0;
  }
  Check(!response.Committed() && paging->limit != 0);
  int64_t offset = 0;
  Check(!__builtin_mul_overflow(paging->page - 1, paging->limit, &offset));
  // Row counts come from COUNT(*): far below the 64-bit range.
  for (int64_t total : {int64_t{0}, int64_t{25}, int64_t{1} << 40}) {
    auto envelope = controllers::MakeEnvelope<models::UserListResponse>(
        std::vector<models::User>{}, total, *paging);
    controllers::ToJSON(envelope);
  }
  return 0;
}
