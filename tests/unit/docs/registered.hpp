#pragma once
// The service registers its description once per process; suites share that.
#include "docs/docs.hpp"

inline void RegisterOnce() {
  static const bool registered = (docs::RegisterSwagger(), true);
  (void)registered;
}
