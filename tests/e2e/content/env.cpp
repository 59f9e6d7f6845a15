/*
 * Starts one service and registers one caller before the first test, then lets every test share
 * them through Send and the output helpers. A test takes OutputMark, sends its request and passes
 * the mark to OutputSince; both wait for the access lines of earlier answers, so late output is
 * not charged to the wrong request. The SQL helpers go straight to the same database, past the
 * service.
 */
#include "tests/e2e/content/env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

namespace content {
namespace {

std::unique_ptr<support::Service> service;
support::Account me;

class ContentEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto options = support::Service::Defaults(kDb);
    options.env["TZ"] = "UTC";  // stored dates read back with a Z
    service = std::make_unique<support::Service>(options);
    me = support::Register("content-caller", "secret-pass", "Content Caller");
  }
  // Stops the service while the test program is still running, not during static destruction.
  void TearDown() override { service.reset(); }
};

// The initializer runs before main, so the environment is known when the tests start. GoogleTest
// owns and deletes the object.
[[maybe_unused]] auto* const registered =
    ::testing::AddGlobalTestEnvironment(new ContentEnvironment);

}  // namespace

const support::Account& Me() { return me; }

support::Response Send(const std::string& method, const std::string& target,
                       const std::string& body) {
  return support::Authed(me.token, method, target, body);
}

// Standard output once it holds the access line of every answer received so
// far (a line reaches it just after its answer), or after 10 s.
std::string SettledOutput() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::string out = service->Stdout();
    // The search below needs a newline before the prefix, so an access line at the very start is
    // counted here.
    int lines = out.starts_with("[QUIZ] ") ? 1 : 0;
    for (size_t at = 0; (at = out.find("\n[QUIZ] ", at)) != std::string::npos; ++at) ++lines;
    if (lines >= support::AnswersReceived() || std::chrono::steady_clock::now() >= deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::size_t OutputMark() { return SettledOutput().size(); }
std::string OutputSince(std::size_t mark) { return SettledOutput().substr(mark); }

bool HasLine(const std::string& output, const std::string& line) {
  std::istringstream in(output);
  for (std::string l; std::getline(in, l);)
    if (l == line) return true;
  return false;
}

void Sql(const std::string& sql) { support::TestDb::Exec(kDb, sql); }
std::string Scalar(const std::string& sql) { return support::TestDb::Scalar(kDb, sql); }

std::string Lit(const std::string& text) {
  std::string out = "'";
  for (char ch : text) {
    // MySQL reads a backslash in a literal as an escape, so it is escaped as well as the quote:
    // it's becomes 'it\'s'.
    if (ch == '\'' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  return out + "'";
}

bool TextMatches(const std::string& got, const std::string& expected) {
  // Drops the three dots before comparing, so "EOF..." would accept any text starting with EOF.
  if (expected.ends_with("...")) return got.starts_with(expected.substr(0, expected.size() - 3));
  return got == expected;
}

std::string Str(const boost::json::value& v, const char* member) {
  const auto* found = v.as_object().if_contains(member);
  return found && found->is_string() ? std::string(found->as_string()) : std::string();
}

std::vector<std::string> Members(const boost::json::value& v) {
  std::vector<std::string> names;
  for (const auto& kv : v.as_object()) names.emplace_back(kv.key());
  return names;
}

std::vector<std::string> DataMember(const boost::json::value& v, const char* member) {
  std::vector<std::string> out;
  for (const auto& row : v.at("data").as_array()) out.push_back(Str(row, member));
  return out;
}

}  // namespace content
