#pragma once
// What the machine and the process allow the server.
#include <cstddef>

namespace web {

// The cores this process may run on (its affinity, as a container or taskset sets it).
unsigned UsableCores();

// Raises the soft limit of open descriptors to the hard limit; returns it.
size_t RaiseDescriptorLimit();

// Descriptors open now.
size_t OpenDescriptors();

}  // namespace web
