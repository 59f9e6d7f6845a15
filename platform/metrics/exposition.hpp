#pragma once
// Every metric of the process in the Prometheus text exposition format.
#include <string>
#include <string_view>

namespace metrics {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// Reads every source (request series, server, pool, auth, /proc, build) now.
std::string RenderText();

}  // namespace metrics
