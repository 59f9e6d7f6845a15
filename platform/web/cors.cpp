/*
 * Turns a CORS configuration into a handler that answers preflight requests and marks responses to
 * cross-origin ones. The configured lists are cleaned up and the preflight headers built once,
 * when Cors is called. Each request that carries an Origin is then compared with its own host and
 * with the allowed origins, and it passes untouched, ends in a 403 or a 204, or gets two headers
 * set.
 */
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "platform/text/ascii.hpp"
#include "platform/web/middleware.hpp"

namespace web {
namespace {

std::string Normalized(std::string_view value, bool upper) {
  value = text::Trim(value);
  return upper ? text::ToUpperAscii(value) : text::ToLowerAscii(value);
}

// Trimmed, lower-cased (or upper-cased), without repeats, in the given order.
std::vector<std::string> Distinct(const std::vector<std::string>& values, bool upper) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    std::string n = Normalized(v, upper);
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
  }
  return out;
}

struct Policy {
  std::vector<std::string> origins;
  Headers preflight;
};

Policy BuildPolicy(const CorsConfig& config) {
  Policy p;
  p.origins = Distinct(config.allow_origins, false);
  auto methods = Distinct(config.allow_methods, true);
  if (!methods.empty())
    p.preflight.Set("Access-Control-Allow-Methods", fmt::format("{}", fmt::join(methods, ",")));
  std::vector<std::string> headers;
  for (auto& h : Distinct(config.allow_headers, false)) headers.push_back(CanonicalHeaderKey(h));
  if (!headers.empty())
    p.preflight.Set("Access-Control-Allow-Headers", fmt::format("{}", fmt::join(headers, ",")));
  if (config.max_age_seconds > 0)
    p.preflight.Set("Access-Control-Max-Age", std::to_string(config.max_age_seconds));
  p.preflight.SetValues(
      "Vary", {"Origin", "Access-Control-Request-Method", "Access-Control-Request-Headers"});
  return p;
}

}  // namespace

Handler Cors(CorsConfig config) {
  // Copies of the handler share one policy, which is const, so concurrent requests read it without
  // a lock.
  auto policy = std::make_shared<const Policy>(BuildPolicy(config));
  return [policy](Context& c) {
    std::string_view origin = c.GetHeader("Origin");
    if (origin.empty()) return;
    // Same origin: the page is served by this host, not a cross-origin request.
    std::string_view host = c.req.host;
    auto same = [&](std::string_view scheme) {
      return origin.size() == scheme.size() + host.size() && origin.starts_with(scheme) &&
             origin.ends_with(host);
    };
    if (same("http://") || same("https://")) return;
    // Exact comparison, letter case included.
    if (std::find(policy->origins.begin(), policy->origins.end(), origin) ==
        policy->origins.end()) {
      c.AbortWithStatus(403);
      return;
    }
    Headers& out = c.res.Header();
    if (c.req.method == "OPTIONS") {
      // The deletions come before the first addition because the list holds Vary three times;
      // deleting inside the adding loop would leave just the last value.
      for (const auto& e : policy->preflight.All()) out.Del(e.name);
      for (const auto& e : policy->preflight.All()) out.Add(e.name, e.value);
      out.Set("Access-Control-Allow-Origin", origin);
      c.AbortWithStatus(204);
      return;
    }
    out.Set("Vary", "Origin");
    out.Set("Access-Control-Allow-Origin", origin);
  };
}

}  // namespace web
