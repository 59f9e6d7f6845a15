#include "platform/web/client_address.hpp"

#include <arpa/inet.h>

#include <algorithm>

namespace web {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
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

std::string ClientAddress(const Request& request, const std::vector<std::string>& trusted_proxies) {
  std::string peer = CanonicalAddress(request.remote_addr).value_or(request.remote_addr);
  if (std::find(trusted_proxies.begin(), trusted_proxies.end(), peer) == trusted_proxies.end()) {
    return peer;
  }
  const std::vector<std::string_view> lines = request.headers.Values("X-Forwarded-For");
  if (lines.empty()) return peer;
  std::string_view last = lines.back();
  if (size_t comma = last.rfind(','); comma != std::string_view::npos)
    last.remove_prefix(comma + 1);
  return CanonicalAddress(Trim(last)).value_or(std::move(peer));
}

}  // namespace web
