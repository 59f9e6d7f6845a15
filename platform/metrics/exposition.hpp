#pragma once
// Every metric of the process in the Prometheus text exposition format.
#include <string>
#include <string_view>

#include "platform/metrics/registry.hpp"

namespace metrics {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// Refreshes `registry` and reads every metric of it now, with the process
// figures (/proc) and the build.
std::string RenderText(Registry& registry);

}  // namespace metrics
