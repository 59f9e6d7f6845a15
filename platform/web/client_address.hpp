#pragma once
// The two rules for the client address of a request: the one the forwarding
// headers claim (unverified; for the access log) and the one trusted proxies
// vouch for (for counting logins per client).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/http.hpp"

namespace web {

// Canonical text of an IPv4 or IPv6 address (an IPv4-mapped IPv6 address in its
// IPv4 form); nullopt when `text` is neither.
std::optional<std::string> CanonicalAddress(std::string_view text);

// What the forwarding headers claim, as sent: the first entry of
// X-Forwarded-For when every entry is an address, else that of X-Real-IP, else
// the peer; empty when the peer address is not readable. Anyone can forge it.
std::string ClaimedClientAddress(const Request& request);

// The peer address; when the peer is one of `trusted_proxies` (canonical
// texts), the last address of X-Forwarded-For instead: the one that proxy
// appended, which its own client cannot forge. A proxy that sends no readable
// last address stays the client.
std::string TrustedClientAddress(const Request& request,
                                 const std::vector<std::string>& trusted_proxies);

}  // namespace web
