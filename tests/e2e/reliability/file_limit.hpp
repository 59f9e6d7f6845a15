#pragma once
// The open-file limit, for tests that hold many connections.
#include <cstddef>

namespace reliability {

// Raises the soft limit of open files (the service inherits it); false when
// the hard limit cannot be raised that far.
bool RaiseFileLimit(std::size_t wanted);

}  // namespace reliability
