/*
 * Runs a real Prometheus server as a child process that scrapes one target, and reads values back
 * through its HTTP query API. The constructor writes a configuration into a fresh temporary
 * directory, spawns the server and returns once it reports ready. Queries then go to the port
 * chosen there, and the log in that directory explains failures. The destructor stops the child
 * before it deletes the directory.
 */
#include "tests/e2e/admin/prometheus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/text/percent.hpp"
#include "tests/support/support.hpp"

extern char** environ;

namespace admin_test {

Prometheus::Prometheus(const std::string& target) {
  // mkdtemp replaces the X's in place, so it needs a writable string and leaves the real name in
  // it.
  std::string tmpl = (std::filesystem::temp_directory_path() / "quiz-prometheus-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // server reads it.
  std::ofstream(dir_ + "/prometheus.yml") << "global:\n"
                                             "  scrape_interval: 1s\n"
                                             "  evaluation_interval: 1s\n"
                                             "scrape_configs:\n"
                                             "  - job_name: quiz\n"
                                             "    static_configs:\n"
                                             "      - targets: ['" << target << "']\n";
  port_ = support::FreePort();
  std::vector<std::string> args = {"prometheus",
                                   "--config.file=" + dir_ + "/prometheus.yml",
                                   "--storage.tsdb.path=" + dir_ + "/data",
                                   "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                   "--log.level=warn"};
  std::vector<char*> argv;
  // These pointers refer into the strings of args, which must stay alive and unchanged until the
  // spawn; the list has to end in a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = dir_ + "/prometheus.log";
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open: stderr becomes a copy of the stdout just redirected to the log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int rc = posix_spawnp(&pid_, "prometheus", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start prometheus (is the Debian package installed?)");
  for (int i = 0; i < 300; ++i) {
    try {
      // While nothing listens yet the request may throw, which counts as not ready. The pauses of
      // 300 tries add up to 30 seconds.
      if (support::Request("GET", "/-/ready", {}, "", port_).status == 200) return;
    } catch (const std::exception&) {
    }
    // With WNOHANG this returns 0 while the child runs. Once it is reaped its id may be reused, so
    // pid_ is reset.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("prometheus exited:\n" + Log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("prometheus did not become ready:\n" + Log());
}

Prometheus::~Prometheus() {
  // A kill with -1 would signal every process the user may signal, hence the guard.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::filesystem::remove_all(dir_);
}

// Gives what has been written so far, or an empty string if the file cannot be opened.
std::string Prometheus::Log() const {
  std::ifstream in(dir_ + "/prometheus.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Empty when no series matches; throws on a failed query or on more than one series, as the result
// would be ambiguous.
std::optional<double> Prometheus::Query(const std::string& promql) const {
  support::Response res = support::Request("GET", "/api/v1/query?query=" + text::EscapeQueryComponent(promql), {}, "", port_);
  if (res.status != 200) throw std::runtime_error("query " + promql + ": " + std::to_string(res.status) + " " + res.body);
  const boost::json::value answer = res.Json();
  const boost::json::array& result = answer.at("data").at("result").as_array();
  if (result.empty()) return std::nullopt;
  if (result.size() != 1) throw std::runtime_error("query " + promql + " gave several series: " + res.body);
  // A sample is a pair of time and value, the value as a string: [1714521600, "7"] gives 7.
  return std::stod(std::string(result[0].at("value").as_array()[1].as_string()));
}

// Queries at least once and returns the last value seen, even if it is not the expected one. The
// comparison is exact, which suits whole counts.
std::optional<double> Prometheus::WaitFor(const std::string& promql, double expected,
                                          std::chrono::seconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<double> value;
  while (true) {
    value = Query(promql);
    if ((value && *value == expected) || std::chrono::steady_clock::now() > deadline) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace admin_test
