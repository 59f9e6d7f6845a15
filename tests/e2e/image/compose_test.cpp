// deploy/compose.yaml run by podman-compose: the service and Prometheus on the
// compose network, the API on 127.0.0.1:3030, Prometheus scraping the admin
// listener by service name with the alert rules loaded. No MariaDB image can be
// had offline, so the service uses a MariaDB of the test's own on the host
// (DATABASE_HOST, started with --no-deps); Prometheus is an image of this
// machine's Debian binary (prometheus-image.sh).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "platform/text/percent.hpp"
#include "tests/e2e/image/podman.hpp"
#include "tests/support/private_db.hpp"
#include "tests/support/support.hpp"

namespace {

using namespace std::chrono_literals;
using image_test::Podman;
using image_test::PodmanOk;
using image_test::Run;

// The compose project's network, made beforehand so that its gateway (the
// host's address for the containers) is known.
constexpr const char* kNetwork = "quizcompose_default";
constexpr const char* kSubnet = "10.90.7.0/24";
constexpr const char* kGateway = "10.90.7.1";
constexpr const char* kPassword = "compose-test-password";

class ComposeProject {
 public:
  ComposeProject() {
    db_.Sql("CREATE USER IF NOT EXISTS 'quiz'@'10.90.7.%' IDENTIFIED BY '" + std::string(kPassword) +
        "'; GRANT ALL PRIVILEGES ON tavolen_quiz.* TO 'quiz'@'10.90.7.%'");
    Down();
    PodmanOk(std::string("network create --subnet ") + kSubnet + " " + kNetwork);
    int status = 0;
    const std::string out = Compose("up -d --no-deps quiz prometheus", &status);
    if (status != 0) throw std::runtime_error("podman-compose up failed:\n" + out);
  }
  ~ComposeProject() { Down(); }

  std::string Compose(const std::string& args, int* status = nullptr) const {
    const char* source = std::getenv("QUIZ_SOURCE_DIR");
    const char* wrapper = std::getenv("QUIZ_COMPOSE_PODMAN");
    if (!source || !wrapper) throw std::runtime_error("QUIZ_SOURCE_DIR or QUIZ_COMPOSE_PODMAN is not set");
    return Run(std::string("MARIADB_PASSWORD=") + kPassword + " TOKEN_SIGNING_KEY=" + support::kTestKey +
                   " DATABASE_HOST=" + kGateway + " DATABASE_PORT=" + std::to_string(db_.Port()) +
                   " QUIZ_IMAGE=localhost/quiz-api:test PROMETHEUS_IMAGE=localhost/prometheus:test"
                   " podman-compose --podman-path " + wrapper + " -p quizcompose -f " + source +
                   "/deploy/compose.yaml " + args,
               status);
  }

 private:
  void Down() const {
    Podman("rm -f -t 5 quizcompose_quiz_1 quizcompose_prometheus_1");
    Podman("volume rm -f quizcompose_prometheus-data quizcompose_db-data");  // up makes every volume
    Podman(std::string("network rm -f ") + kNetwork);
  }

  image_test::ContainerDb db_;
};

// The value of an instant query on the project's Prometheus, nullopt while
// empty; `answer` receives the answer's text.
std::optional<double> Query(const std::string& promql, std::string* answer = nullptr) {
  const support::Response res =
      support::Request("GET", "/api/v1/query?query=" + text::EscapeQueryComponent(promql), {}, "", 9090);
  if (answer) *answer = std::to_string(res.status) + " " + res.body;
  if (res.status != 200) return std::nullopt;
  const boost::json::value json = res.Json();
  const auto& result = json.at("data").at("result").as_array();
  if (result.size() != 1) return std::nullopt;
  return std::stod(std::string(result[0].at("value").as_array()[1].as_string()));
}

TEST(Compose, ServesTheApiAndPrometheusScrapesTheAdminListenerWithTheAlertRules) {
  ComposeProject project;
  for (int i = 0; i < 400 && !support::PortOpen(3030); ++i) std::this_thread::sleep_for(50ms);
  const support::Account account = support::Register("compose-user");
  EXPECT_EQ(support::Authed(account.token, "GET", "/user/" + account.id).status, 200)
      << Podman("logs quizcompose_quiz_1");

  // The first scrape comes within the 15 s interval of deploy/monitoring/prometheus.yml.
  std::optional<double> up;
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  while (!(up = Query(R"(up{job="quiz"})", &answer)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(500ms);
  ASSERT_EQ(up, 1.0) << answer << "\n" << Podman("logs quizcompose_prometheus_1");
  EXPECT_GE(Query(R"(sum(quiz_http_requests_total{job="quiz",route="/auth/register"}))").value_or(0), 1);
  const support::Response rules = support::Request("GET", "/api/v1/rules", {}, "", 9090);
  ASSERT_EQ(rules.status, 200);
  EXPECT_EQ(rules.Json().at("data").at("groups").at(0).at("rules").as_array().size(), 7u) << rules.body;
}

}  // namespace
