#pragma once
// Every metric of the process in the Prometheus text exposition format.
#include <string>
#include <string_view>

#include "platform/metrics/registry.hpp"

namespace metrics {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// Reads every metric of `registry` now, with the process figures (/proc) and the build.
std::string RenderText(const Registry& registry);

}  // namespace metrics
