#pragma once
// The private database of the suite, started before its first test and removed
// after its last (a GoogleTest environment of the executable that links this).
#include "tests/support/private_db.hpp"

namespace reliability {

support::PrivateDb& SuiteDb();

}  // namespace reliability
