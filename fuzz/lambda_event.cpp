// API Gateway proxy events through the adapter and the engine; a handled
// event always yields a proxy result that is a JSON object.
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/app.hpp"
#include "platform/lambda/adapter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view event(reinterpret_cast<const char*>(data), size);
  auto result = lambda::HandleEvent(fuzzapp::Engine(), event, "Root=1-65f0c0de-0123456789abcdef");
  if (!result) return 0;
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(*result, ec);
  if (ec || !value.is_object()) std::abort();
  return 0;
}
