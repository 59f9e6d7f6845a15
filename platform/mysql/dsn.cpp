/*
 * Splits a connection string into a Config by cutting it at its separators. The last slash comes
 * first, since it parts the credentials and address from the database name and parameters. The
 * left half is then cut at its last "@", and the network's parentheses are stripped before
 * ParseAddress reads host and port. Fields whose part is missing keep the values a fresh Config
 * starts with, and the first malformed part ends the parse with an error.
 */
#include <charconv>

#include "platform/mysql/db.hpp"
#include "platform/text/percent.hpp"

namespace mysql {
namespace {

constexpr const char* kMissingSlash = "invalid DSN: missing the slash separating the database name";

// Overwrites only what `addr` names: ":3307" changes the port and leaves the host alone. Brackets
// are dropped, so "[::1]:3307" gives host "::1" and port 3307.
core::Result<void> ParseAddress(std::string_view addr, Config& config) {
  std::string_view host = addr, port;
  if (addr.starts_with('[')) {  // [v6-address]:port
    size_t close = addr.find(']');
    if (close == std::string_view::npos)
      return core::Fail("invalid DSN: unterminated IPv6 address");
    host = addr.substr(1, close - 1);
    std::string_view rest = addr.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return core::Fail("invalid DSN: malformed address");
      port = rest.substr(1);
    }
  } else if (size_t colon = addr.rfind(':'); colon != std::string_view::npos) {
    // Without brackets the last colon is the cut, which is why an IPv6 address needs them: "::1"
    // would become host ":" and port 1.
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  if (!host.empty()) config.host = std::string(host);
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole text must be a number from 1 to 65535; "33x6" stops at the "x" and is refused.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
      return core::Fail("invalid DSN: invalid port \"" + std::string(port) + "\"");
    config.port = value;
  }
  return {};
}

}  // namespace

// user[:password]@tcp(host:port)/database?name=value&name=value; every part
// before the slash may be left out (user empty, 127.0.0.1:3306).
core::Result<Config> ParseDSN(std::string_view dsn) {
  Config config;
  size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) return core::Fail(kMissingSlash);
  std::string_view head = dsn.substr(0, slash);
  std::string_view tail = dsn.substr(slash + 1);

  // Taking the last "@" lets a password contain one: "a:p@q@tcp(h)" yields the credentials
  // "a:p@q".
  if (size_t at = head.rfind('@'); at != std::string_view::npos) {
    std::string_view credentials = head.substr(0, at);
    head = head.substr(at + 1);
    // The first colon ends the user name, so a password may hold colons but a user name may not.
    size_t colon = credentials.find(':');
    config.user = std::string(credentials.substr(0, colon));
    if (colon != std::string_view::npos)
      config.password = std::string(credentials.substr(colon + 1));
  }
  if (!head.empty()) {
    size_t open = head.find('(');
    std::string_view network = head.substr(0, open);
    std::string_view address;
    if (open != std::string_view::npos) {
      if (!head.ends_with(')'))
        return core::Fail("invalid DSN: network address not terminated (missing closing brace)");
      // The 2 stands for both parentheses: "tcp(h:1)" has 8 characters with "(" at 3, leaving 8 -
      // 3 - 2 = 3 for "h:1".
      address = head.substr(open + 1, head.size() - open - 2);
    }
    if (network != "tcp")
      return core::Fail("invalid DSN: unsupported network \"" + std::string(network) + "\"");
    if (auto ok = ParseAddress(address, config); !ok) return std::unexpected(ok.error());
  }

  size_t question = tail.find('?');
  config.database = std::string(tail.substr(0, question));
  if (question != std::string_view::npos) {
    // Values are taken as written, without percent decoding.
    for (const text::RawPair& pair : text::SplitQuery(tail.substr(question + 1))) {
      if (!pair.value) return core::Fail("invalid DSN: did you forget to escape a param value?");
      // A name given twice keeps the value assigned last.
      config.params[std::string(pair.key)] = std::string(*pair.value);
    }
  }
  return config;
}

}  // namespace mysql
