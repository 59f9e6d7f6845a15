#pragma once
// Random (version 4) UUIDs.
#include <string>

namespace crypto {

// A new random UUID in canonical lower-case form, e.g. "0b6e2f3a-9c1d-4e7f-8a2b-3c4d5e6f7a8b".
std::string NewUUID();

}  // namespace crypto
