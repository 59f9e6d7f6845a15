#include "platform/swagger/files.hpp"

#include <fmt/format.h>

namespace swagger {

namespace {

// 64-bit FNV-1a: stable across builds and processes, so validators that a
// browser cached stay valid after a restart of the same build.
uint64_t Fnv1a(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

FileSet::FileSet(std::span<const EmbeddedFile> files, int64_t modified) {
  files_.reserve(files.size());
  for (const EmbeddedFile& file : files) {
    files_.push_back({file.name, file.bytes,
                      fmt::format("\"{:016x}-{:x}\"", Fnv1a(file.bytes), file.bytes.size()),
                      modified});
  }
}

const StaticFile* FileSet::Find(std::string_view name) const {
  for (const StaticFile& file : files_) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

}  // namespace swagger
