#pragma once
// The process-wide registry of API description documents, by instance name.
#include <string>
#include <string_view>

#include "platform/core/error.hpp"

namespace swagger {

inline constexpr std::string_view kDefaultInstanceName = "swagger";

// A description document that can be read (filled) on demand.
class Swagger {
 public:
  virtual ~Swagger() = default;
  // The document text; called for every read, concurrently.
  virtual std::string ReadDoc() const = 0;
};

// Registers `doc` under `name`; the registry does not own it (it lives for the
// whole process). A null document or a name registered twice is fatal.
void Register(std::string_view name, const Swagger* doc);

// The document registered under `name`, read now; an error when none is.
core::Result<std::string> ReadDoc(std::string_view name = kDefaultInstanceName);

}  // namespace swagger
