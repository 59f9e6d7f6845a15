#pragma once
// A scratch folder (under TMPDIR) with a test CA and two server certificates it
// signed: "local" for 127.0.0.1 and localhost, "elsewhere" for another name only.
#include <string>

namespace support {

class Certificates {
 public:
  Certificates();
  ~Certificates();
  Certificates(const Certificates&) = delete;
  Certificates& operator=(const Certificates&) = delete;

  std::string Path(const std::string& file) const { return dir_ + "/" + file; }
  // Server arguments presenting the certificate `name`.
  std::string ServerArgs(const std::string& name) const {
    return "--ssl-cert=" + Path(name + ".pem") + " --ssl-key=" + Path(name + ".key");
  }

 private:
  std::string dir_;
};

// Runs a shell command; throws when it fails.
void Shell(const std::string& command);

}  // namespace support
