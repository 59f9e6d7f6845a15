#pragma once
// The client address a request is attributed to when a proxy may stand between.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/http.hpp"

namespace web {

// Canonical text of an IPv4 or IPv6 address (an IPv4-mapped IPv6 address in its
// IPv4 form); nullopt when `text` is neither.
std::optional<std::string> CanonicalAddress(std::string_view text);

// The peer address; when the peer is one of `trusted_proxies` (canonical
// texts), the last address of X-Forwarded-For instead: the one that proxy
// appended, which its own client cannot forge. A proxy that sends no readable
// last address stays the client.
std::string ClientAddress(const Request& request, const std::vector<std::string>& trusted_proxies);

}  // namespace web
