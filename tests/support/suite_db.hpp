#pragma once
// The private database of the suite, started before its first test and removed
// after its last: a GoogleTest environment, linked into the test executables
// that call SuiteDb().
#include "tests/support/private_db.hpp"

namespace support {

PrivateDb& SuiteDb();

}  // namespace support
