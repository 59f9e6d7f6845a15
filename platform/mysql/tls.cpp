// The connection string's parameter `tls`.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/mysql/db.hpp"

namespace mysql {

// Reads the mode and, when certificates are to be verified, checks the configured CA path early.
// Mode names must match exactly, including case; without the parameter the default Tls is
// returned.
core::Result<Tls> TlsOf(const Config& config) {
  static constexpr std::pair<std::string_view, Tls::Mode> kModes[] = {
      {"true", Tls::kVerify},
      {"skip-verify", Tls::kSkipVerify},
      {"preferred", Tls::kPreferred},
      {"false", Tls::kOff}};
  Tls tls;
  auto it = config.params.find("tls");
  if (it == config.params.end()) return tls;
  bool known = false;
  for (const auto& [name, mode] : kModes) {
    if (it->second == name) {
      tls.mode = mode;
      known = true;
    }
  }
  if (!known)
    return core::Fail("invalid DSN: tls \"" + it->second +
                      "\" is not one of true, skip-verify, preferred, false");
  // In the other modes a configured CA path is neither checked nor copied to the result.
  if (tls.mode != Tls::kVerify || config.tls_ca.empty()) return tls;
  // Connector/C would only say "No such file or directory" at the first connection.
  struct stat st {};
  bool readable = false;
  if (::stat(config.tls_ca.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    tls.ca_is_directory = true;
    // A directory needs both rights: read to list its entries, execute to reach the files in it.
    readable = ::access(config.tls_ca.c_str(), R_OK | X_OK) == 0;
  } else if (std::FILE* file = std::fopen(config.tls_ca.c_str(), "r")) {
    std::fclose(file);
    readable = true;
  }
  // `errno` still holds the failure of access or fopen, so no other call may come between them and
  // this message.
  if (!readable)
    return core::Fail("TLS CA bundle \"" + config.tls_ca +
                      "\" cannot be read: " + std::strerror(errno));
  tls.ca = config.tls_ca;
  return tls;
}

}  // namespace mysql
