/*
 * Drives the openssl command line to make a self-signed CA, then a key, a signing request and a
 * CA-signed certificate for each server name. The order is fixed, since each signing step reads
 * files written by earlier ones. The destructor removes the folder with everything in it.
 */
#include "tests/support/certificates.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace support {

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

Certificates::Certificates() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/quiz-tls-XXXXXX";
  // mkdtemp overwrites the X characters in place, so tmpl holds the real path only after this
  // call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  const std::string quiet = " 2>/dev/null";
  Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Quiz Test CA' -keyout " +
        Path("ca.key") + " -out " + Path("ca.pem") + " -addext basicConstraints=critical,CA:TRUE" +
        " -addext keyUsage=critical,keyCertSign,cRLSign" + quiet);
  for (const auto& [name, names] : std::map<std::string, std::string>{
           {"local", "DNS:localhost,IP:127.0.0.1"}, {"elsewhere", "DNS:db.elsewhere.invalid"}}) {
    // The temporary stream closes at the end of this statement, so the extension file is complete
    // before openssl reads it.
    std::ofstream(Path(name + ".ext")) << "subjectAltName=" << names
                                       << "\nextendedKeyUsage=serverAuth\n";
    Shell("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " +
          Path(name + ".key") + " -out " + Path(name + ".csr") + quiet);
    Shell("openssl x509 -req -days 2 -in " + Path(name + ".csr") + " -CA " + Path("ca.pem") +
          " -CAkey " + Path("ca.key") + " -CAcreateserial -extfile " + Path(name + ".ext") +
          " -out " + Path(name + ".pem") + quiet);
  }
}

Certificates::~Certificates() { std::filesystem::remove_all(dir_); }

}  // namespace support
