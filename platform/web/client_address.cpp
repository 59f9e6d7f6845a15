/*
 * Derives a client address from the peer address and the forwarding headers, by two rules. The
 * claimed address is the first header entry, whoever sent it; the other rule reads X-Forwarded-For
 * only when the peer is in the given list, and takes the last entry. Only that second rule
 * rewrites addresses to canonical text, which its exact string comparison with the list depends
 * on.
 */
#include "platform/web/client_address.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "platform/text/ascii.hpp"

namespace web {
namespace {

// Whether `text` is an IPv4 or IPv6 address (parsed only: no canonical text is made).
bool IsAddress(std::string_view text) {
  // The size check leaves room for the terminating zero that inet_pton needs.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
  char in[INET6_ADDRSTRLEN];
  text.copy(in, text.size());
  in[text.size()] = '\0';
  unsigned char parsed[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, in, parsed) == 1 || ::inet_pton(AF_INET6, in, parsed) == 1;
}

// A forwarding header names the client when every entry is an address; the
// first entry is the client, the later ones are proxies.
std::optional<std::string_view> ForwardedClient(std::string_view header) {
  if (header.empty()) return std::nullopt;
  std::string_view first;
  bool at_first = true;
  while (true) {
    size_t comma = header.find(',');
    std::string_view item = text::Trim(header.substr(0, comma));
    if (!IsAddress(item)) return std::nullopt;
    if (at_first) first = item;
    at_first = false;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return first;
}

}  // namespace

std::optional<std::string> CanonicalAddress(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char in[INET6_ADDRSTRLEN];
  text.copy(in, text.size());
  in[text.size()] = '\0';
  char out[INET6_ADDRSTRLEN];
  in_addr v4;
  if (::inet_pton(AF_INET, in, &v4) == 1)
    return std::string(::inet_ntop(AF_INET, &v4, out, sizeof out));
  in6_addr v6;
  if (::inet_pton(AF_INET6, in, &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::copy_n(v6.s6_addr + 12, 4, reinterpret_cast<unsigned char*>(&v4.s_addr));
    return std::string(::inet_ntop(AF_INET, &v4, out, sizeof out));
  }
  return std::string(::inet_ntop(AF_INET6, &v6, out, sizeof out));
}

std::string ClaimedClientAddress(const Request& request) {
  if (!IsAddress(request.remote_addr)) return {};
  if (auto ip = ForwardedClient(request.headers.Get("X-Forwarded-For"))) return std::string(*ip);
  if (auto ip = ForwardedClient(request.headers.Get("X-Real-IP"))) return std::string(*ip);
  return request.remote_addr;
}

std::string TrustedClientAddress(const Request& request,
                                 const std::vector<std::string>& trusted_proxies) {
  std::string peer = CanonicalAddress(request.remote_addr).value_or(request.remote_addr);
  if (std::find(trusted_proxies.begin(), trusted_proxies.end(), peer) == trusted_proxies.end()) {
    return peer;
  }
  const std::vector<std::string_view> lines = request.headers.Values("X-Forwarded-For");
  if (lines.empty()) return peer;
  std::string_view last = lines.back();
  if (size_t comma = last.rfind(','); comma != std::string_view::npos)
    last.remove_prefix(comma + 1);
  return CanonicalAddress(text::Trim(last)).value_or(std::move(peer));
}

}  // namespace web
