/*
 * Registers a global GoogleTest environment during static initialization, so the database exists
 * from before the first test until after the last; SuiteDb is valid only in between.
 */
#include "tests/support/suite_db.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace support {
namespace {

std::unique_ptr<PrivateDb> suite_db;

class SuiteEnvironment : public ::testing::Environment {
  void SetUp() override {
    suite_db = std::make_unique<PrivateDb>();
    suite_db->MakeDefault();
  }
  void TearDown() override { suite_db.reset(); }
};
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new SuiteEnvironment);

}  // namespace

PrivateDb& SuiteDb() { return *suite_db; }

}  // namespace support
