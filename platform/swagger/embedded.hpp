#pragma once
// The Swagger UI distribution files embedded in the binary (generated table).
#include <cstdint>
#include <span>
#include <string_view>

namespace swagger {

struct EmbeddedFile {
  std::string_view name;   // file name inside the distribution, e.g. "swagger-ui.css"
  std::string_view bytes;  // the file's content, unchanged
};

std::span<const EmbeddedFile> EmbeddedFiles();
// Unix seconds of the build, the modification time of every embedded file.
int64_t EmbeddedBuildTime();

}  // namespace swagger
