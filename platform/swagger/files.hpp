#pragma once
// An in-memory set of static files, each with a strong entity tag computed
// once when the set is built.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/swagger/embedded.hpp"

namespace swagger {

struct StaticFile {
  std::string_view name;
  std::string_view bytes;
  std::string etag;  // quoted strong validator, e.g. "\"9f86d081884c7d65\""
  int64_t modified;  // Unix seconds
};

class FileSet {
 public:
  FileSet(std::span<const EmbeddedFile> files, int64_t modified);

  // The file with exactly this name, or nullptr.
  const StaticFile* Find(std::string_view name) const;

 private:
  std::vector<StaticFile> files_;
};

}  // namespace swagger
