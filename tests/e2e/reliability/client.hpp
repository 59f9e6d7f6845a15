#pragma once
// Former names of the reliability suites' client, kept while their tests move
// to support::Conn and support::RequestText (tests/support/http.hpp); the
// open-file limit is in tests/e2e/reliability/file_limit.hpp.
#include "tests/e2e/reliability/file_limit.hpp"
#include "tests/support/http.hpp"

namespace reliability {

using support::Conn;
using support::RequestText;

}  // namespace reliability
