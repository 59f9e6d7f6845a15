// Whole requests through the engine (access log, recovery, cross-origin policy,
// routing, guards, controllers, documentation files) and the answer through the
// HTTP wire form. Input: "METHOD TARGET\nName: value\n...\n\nbody".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/app.hpp"
#include "platform/web/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  web::Request request;
  if (!fuzzapp::RequestFromText(text, request)) return 0;
  web::Response response = fuzzapp::Engine().Serve(request);
  // Every answer leaves the engine committed with a real status.
  if (!response.Committed() || response.CommittedStatus() < 100 || response.CommittedStatus() > 999)
    std::abort();

  web::WireOptions options;
  options.head = request.method == "HEAD";
  options.close = web::WantsClose(response);
  options.date = "Mon, 02 Jan 2006 15:04:05 GMT";
  std::string wire = web::SerializeResponse(response, options);
  if (wire.rfind("HTTP/1.1 ", 0) != 0 || wire.find("\r\n\r\n") == std::string::npos) std::abort();
  return 0;
}
