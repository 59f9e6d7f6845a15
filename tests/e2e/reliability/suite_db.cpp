/*
 * A global test environment fills and empties one pointer, through which SuiteDb hands out the
 * server.
 */
#include "tests/e2e/reliability/suite_db.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace reliability {
namespace {

std::unique_ptr<support::PrivateDb> suite_db;

class SuiteEnvironment : public ::testing::Environment {
  void SetUp() override {
    suite_db = std::make_unique<support::PrivateDb>();
    suite_db->MakeDefault();
  }
  void TearDown() override { suite_db.reset(); }
};
// GoogleTest owns and deletes the environment.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new SuiteEnvironment);

}  // namespace

// Call only between SetUp and TearDown; otherwise the pointer is null.
support::PrivateDb& SuiteDb() { return *suite_db; }

}  // namespace reliability
