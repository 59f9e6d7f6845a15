#pragma once
// One service for the load and hostile-client suites, with a caller account and
// one seeded program and quiz. The open-file limit is raised before it starts.
#include <cstddef>
#include <string>

#include "tests/support/support.hpp"

namespace reliability {

inline constexpr const char* kLoadDb = "quiz_reliability_load";
inline constexpr std::size_t kFileLimit = 12000;

struct Seed {
  support::Account caller;
  std::string program_id;
  std::string quiz_id;
  bool file_limit_raised = false;
};

const Seed& Seeded();
support::Service& LoadService();
std::string Bearer();

}  // namespace reliability
