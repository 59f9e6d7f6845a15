/*
 * Builds a request in memory, with no socket involved: the host is taken from the Host header
 * among those given, and the peer is fixed at 127.0.0.1.
 */
#pragma once
// Building engine requests in tests.
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/web/http.hpp"

namespace webtest {

inline web::Request MakeRequest(
    std::string method, std::string target,
    std::initializer_list<std::pair<std::string, std::string>> headers = {},
    std::string body = "") {
  web::Request r;
  r.method = std::move(method);
  r.SetTarget(target);
  for (const auto& [name, value] : headers) r.headers.Add(name, value);
  r.host = std::string(r.headers.Get("Host"));
  r.body = std::move(body);
  r.remote_addr = "127.0.0.1";
  return r;
}

}  // namespace webtest
