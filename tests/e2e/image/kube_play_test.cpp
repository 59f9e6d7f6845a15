// deploy/kubernetes run for real by `podman kube play`: three replicas of the
// Deployment on podman's bridge against a MariaDB of the test's own, each ready
// on its admin port, one account used across all three, the pod and container
// security settings applied, and an ended container restarted.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/image/podman.hpp"
#include "tests/support/private_db.hpp"
#include "tests/support/support.hpp"

namespace {

using namespace std::chrono_literals;
using image_test::Podman;
using image_test::PodmanOk;
using image_test::Run;

constexpr int kReplicas = 3;  // as deploy/kubernetes/deployment.yaml asks

std::string MakeTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quiz-kube-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

std::string Base64(const std::string& text) { return Run("printf %s '" + text + "' | base64 -w0"); }

// The Deployment as podman is to play it: the test image instead of the
// published one, and without the container's `ports` list, which podman 4.3
// publishes on the host's port of the same number (the second replica could not
// start); the pods are reached at their own addresses instead.
std::string DeploymentForPodman() {
  const char* source = std::getenv("QUIZ_SOURCE_DIR");
  std::istringstream in(support::ReadText(std::filesystem::path(source ? source : ".") / "deploy/kubernetes/deployment.yaml"));
  std::string out, line;
  bool in_ports = false;
  while (std::getline(in, line)) {
    if (line == "          ports:") { in_ports = true; continue; }
    if (in_ports && line.starts_with("            - ")) continue;
    in_ports = false;
    const auto image = line.find("localhost/quiz-api:latest");
    if (image != std::string::npos) line.replace(image, 25, "localhost/quiz-api:test");
    out += line + "\n";
  }
  return out;
}

// One HTTP exchange with curl (the pods' addresses are not this namespace's
// loopback): the status and the body.
struct CurlAnswer {
  int status = 0;
  std::string body;
};
CurlAnswer Curl(const std::string& args) {
  std::string out = Run("curl -s --max-time 5 -w '\\n%{http_code}' " + args);
  const auto cut = out.rfind('\n');
  CurlAnswer answer;
  answer.status = std::atoi(out.c_str() + (cut == std::string::npos ? 0 : cut + 1));
  answer.body = cut == std::string::npos ? "" : out.substr(0, cut);
  return answer;
}
CurlAnswer PostJson(const std::string& url, const std::string& json) {
  return Curl("-X POST -H 'Content-Type: application/json' -d '" + json + "' " + url);
}

bool WaitReady(const std::string& ip, std::chrono::seconds timeout = 40s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Curl("http://" + ip + ":9464/readyz").status == 200) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

// The played Deployment and the podman secret it reads, removed at the end.
// The database listens on every address of the test's private network
// namespace, and its user may connect from podman's bridge.
class PlayedDeployment {
 public:
  PlayedDeployment() : dir_(MakeTempDir()) {
    const std::string gateway = PodmanOk("network inspect podman --format '{{range .Subnets}}{{.Gateway}}{{end}}'");
    const std::string bridge = gateway.substr(0, gateway.rfind('.')) + ".%";
    db_.Sql("CREATE USER IF NOT EXISTS 'tavolen'@'" + bridge + "'; GRANT ALL PRIVILEGES ON tavolen_quiz.* TO 'tavolen'@'" +
        bridge + "'");
    Down();
    // podman 4.3 takes a secretKeyRef from a podman secret holding the Secret's
    // data: its keys with base64 values, as JSON.
    const std::string dsn = "tavolen@tcp(" + gateway + ":" + std::to_string(db_.Port()) +
                            ")/tavolen_quiz?charset=utf8&parseTime=True&loc=Local";
    std::ofstream(dir_ + "/secret.json") << boost::json::serialize(boost::json::object{
        {"token-signing-key", Base64(support::kTestKey)}, {"database-dsn", Base64(dsn)}});
    PodmanOk("secret create quiz-api " + dir_ + "/secret.json");
    std::ofstream(dir_ + "/deployment.yaml") << DeploymentForPodman();
    PodmanOk("kube play --network podman " + dir_ + "/deployment.yaml");
  }
  ~PlayedDeployment() {
    Down();
    std::filesystem::remove_all(dir_);
  }

  static std::string Pod(int i) { return "quiz-api-pod-" + std::to_string(i); }
  static std::string Container(int i) { return Pod(i) + "-quiz-api"; }
  static std::string Inspect(int i, const std::string& format) {
    return PodmanOk("inspect " + Container(i) + " --format '" + format + "'");
  }
  // The pod's address on podman's bridge (its infra container holds the network).
  static std::string Ip(int i) {
    const std::string infra = PodmanOk("pod inspect " + Pod(i) + " --format '{{.InfraContainerID}}'");
    return PodmanOk("inspect " + infra + " --format '{{range .NetworkSettings.Networks}}{{.IPAddress}}{{end}}'");
  }
  static std::string Logs(int i) { return Podman("logs " + Container(i)); }

 private:
  void Down() const {
    for (int i = 0; i < kReplicas; ++i) Podman("pod rm -f -t 5 " + Pod(i));
    Podman("secret rm quiz-api");
    Podman("volume rm -f tmp");
  }

  std::string dir_;
  image_test::ContainerDb db_;
};

TEST(KubePlay, TheReplicasBecomeReadyAndShareOneAccountAndTheSecuritySettingsHold) {
  PlayedDeployment deployment;
  std::vector<std::string> ips;
  for (int i = 0; i < kReplicas; ++i) {
    ips.push_back(PlayedDeployment::Ip(i));
    ASSERT_TRUE(WaitReady(ips.back())) << PlayedDeployment::Pod(i) << " at " << ips.back() << " never ready:\n"
                                       << PlayedDeployment::Logs(i);
  }
  // Registered through the first replica, logged in through the second, read
  // through the third: one database and one signing key behind all of them.
  const std::string credentials = R"({"username":"kube-user","password":"secret-pass"})";
  const CurlAnswer registered = PostJson("http://" + ips[0] + ":3030/auth/register", credentials);
  ASSERT_EQ(registered.status, 200) << registered.body;
  const std::string id(boost::json::parse(registered.body).at("user").at("id").as_string());
  const CurlAnswer login = PostJson("http://" + ips[1] + ":3030/auth/login", credentials);
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token(boost::json::parse(login.body).at("token").as_string());
  const CurlAnswer user = Curl("-H 'Authorization: Bearer " + token + "' http://" + ips[2] + ":3030/user/" + id);
  EXPECT_EQ(user.status, 200) << user.body;
  EXPECT_EQ(Curl("http://" + ips[2] + ":3030/user/" + id).status, 401);
  EXPECT_EQ(Curl("http://" + ips[0] + ":9464/livez").status, 200);

  // What podman applied of the pod's and the container's settings.
  EXPECT_EQ(PlayedDeployment::Inspect(0, "{{.Config.User}}"), "10001:10001");
  EXPECT_EQ(PlayedDeployment::Inspect(0, "{{.HostConfig.ReadonlyRootfs}}"), "true");
  EXPECT_NE(PlayedDeployment::Inspect(0, "{{json .HostConfig.SecurityOpt}}").find("no-new-privileges"),
            std::string::npos);
  EXPECT_EQ(PlayedDeployment::Inspect(0, "{{.HostConfig.Memory}}"), std::to_string(256 << 20));
  EXPECT_EQ(PlayedDeployment::Inspect(0, "{{.HostConfig.MemoryReservation}}"), std::to_string(64 << 20));
  const std::string pid = PlayedDeployment::Inspect(0, "{{.State.Pid}}");
  const std::string status = support::ReadText("/proc/" + pid + "/status");
  EXPECT_NE(status.find("CapEff:\t0000000000000000"), std::string::npos) << status;
  EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;
  // Recorded, not asserted: what podman makes of the probes and the stop.
  std::printf("podman: healthcheck from the liveness probe %s; stop timeout %s s (terminationGracePeriodSeconds 35)\n",
              PlayedDeployment::Inspect(0, "{{json .Config.Healthcheck.Test}}").c_str(),
              PlayedDeployment::Inspect(0, "{{.Config.StopTimeout}}").c_str());
}

// restartPolicy Always (a Deployment's) becomes podman's restart policy: a
// container whose service ends is started again and becomes ready again.
TEST(KubePlay, AContainerWhoseServiceEndsIsRestartedAndReadyAgain) {
  PlayedDeployment deployment;
  const std::string ip = PlayedDeployment::Ip(0);
  ASSERT_TRUE(WaitReady(ip)) << PlayedDeployment::Logs(0);
  const std::string before = PlayedDeployment::Inspect(0, "{{.RestartCount}}");
  ASSERT_EQ(::kill(std::stoi(PlayedDeployment::Inspect(0, "{{.State.Pid}}")), SIGKILL), 0);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (PlayedDeployment::Inspect(0, "{{.RestartCount}}") == before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(std::stoi(PlayedDeployment::Inspect(0, "{{.RestartCount}}")), std::stoi(before) + 1);
  EXPECT_TRUE(WaitReady(ip)) << PlayedDeployment::Logs(0);
}

}  // namespace
