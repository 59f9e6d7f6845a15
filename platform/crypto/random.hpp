#pragma once
// Bytes from the operating system's cryptographic random source.
#include <cstddef>

namespace crypto {

// Fills `out` with `size` random bytes; throws if the source fails.
void RandomBytes(void* out, size_t size);

}  // namespace crypto
