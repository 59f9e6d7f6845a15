/*
 * Starts one service for the whole test program and seeds it with a caller, a program and a quiz
 * that the tests share. A static initializer registers the environment, so googletest runs SetUp
 * before the first test and TearDown after the last. The accessors return what SetUp stored, so
 * the service may be used only between those two.
 */
#include "tests/e2e/reliability/load_env.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "tests/e2e/reliability/file_limit.hpp"
#include "tests/e2e/reliability/records.hpp"

namespace reliability {
namespace {

std::unique_ptr<support::Service> service;
Seed seed;

class LoadEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Comes before the service starts, because a child process inherits the limit in force at its
    // creation.
    seed.file_limit_raised = RaiseFileLimit(kFileLimit);
    auto options = support::Service::Defaults(kLoadDb);
    options.env["TZ"] = "UTC";
    service = std::make_unique<support::Service>(options);
    seed.caller = support::Register("load-caller", "load-pass", "Load Caller");
    auto program = support::Authed(seed.caller.token, "POST", "/program",
                                   ProgramVersion::Numbered("seed", 0).Json());
    if (program.status != 200) throw std::runtime_error("seed program: " + program.body);
    seed.program_id = std::string(program.Json().at("id").as_string());
    auto quiz = support::Authed(seed.caller.token, "POST", "/quiz",
                                R"({"program_id":")" + seed.program_id +
                                    R"(","sequence":1,"quiz_type":"choice","question":"q?","choice":["a","b"],"answer":["a"]})");
    if (quiz.status != 200) throw std::runtime_error("seed quiz: " + quiz.body);
    seed.quiz_id = std::string(quiz.Json().at("id").as_string());
  }
  void TearDown() override { service.reset(); }
};

// googletest takes ownership of the environment and deletes it.
[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new LoadEnvironment);

}  // namespace

const Seed& Seeded() { return seed; }
support::Service& LoadService() { return *service; }
std::string Bearer() { return "Bearer " + seed.caller.token; }

}  // namespace reliability
