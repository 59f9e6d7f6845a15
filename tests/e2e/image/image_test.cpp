// The OCI image under podman: a non-root service on the bundled loader and
// libraries, configured by environment, serving against the test database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/e2e/image/podman.hpp"
#include "tests/support/private_db.hpp"
#include "tests/support/support.hpp"

namespace {

using namespace std::chrono_literals;
using image_test::Podman;

const std::string kImage = "localhost/quiz-api:test";
const std::string kContainer = "quiz-api-image-test";

struct Container {
  explicit Container(const std::string& dsn) {
    Podman("rm -f " + kContainer);
    int status = 0;
    // Host network: the test database listens on this namespace's loopback.
    std::string id = Podman("run -d --init --name " + kContainer +
                                " --network host --ulimit nofile=20000:20000 --ulimit nproc=32768:32768"
                                " -e 'DATABASE_DSN=" + dsn + "' -e TOKEN_SIGNING_KEY=" + support::kTestKey +
                                " " + kImage,
                            &status);
    if (status != 0) throw std::runtime_error("podman run failed: " + id);
    for (int i = 0; i < 400 && !support::PortOpen(3030); ++i) std::this_thread::sleep_for(25ms);
  }
  ~Container() { Podman("rm -f -t 5 " + kContainer); }
  std::string Logs() const { return Podman("logs " + kContainer); }
};

TEST(Image, RunsAsItsOwnUserOnTheBundledLoader) {
  EXPECT_EQ(Podman("image inspect --format '{{.Config.User}}' " + kImage), "10001:10001");
  EXPECT_EQ(Podman("image inspect --format '{{json .Config.Entrypoint}}' " + kImage),
            R"(["/opt/quiz/lib/ld-linux-x86-64.so.2","--library-path","/opt/quiz/lib","/opt/quiz/bin/quiz-api"])");
  std::printf("image size: %s bytes unpacked\n", Podman("image inspect --format '{{.Size}}' " + kImage).c_str());
}

TEST(Image, ServesRegisterLoginAndAGuardedReadAgainstTheTestDatabase) {
  Container container(support::TestDb::Recreate("quiz_image"));
  ASSERT_TRUE(support::PortOpen(3030)) << container.Logs();
  std::string users_column = Podman("top " + kContainer + " user");  // the init and the service
  EXPECT_EQ(users_column.rfind("USER\nquiz", 0), 0u) << users_column;
  EXPECT_EQ(users_column.find("root"), std::string::npos) << users_column;

  support::Account account = support::Register("image-user");
  auto login = support::Request("POST", "/auth/login", {{"Content-Type", "application/json"}},
                                R"({"username":"image-user","password":"secret-pass"})");
  ASSERT_EQ(login.status, 200) << login.body;
  std::string token(login.Json().at("token").as_string());
  auto users = support::Authed(token, "GET", "/user/" + account.id);
  EXPECT_EQ(users.status, 200) << users.body;
  EXPECT_EQ(support::Request("GET", "/user").status, 401);
  EXPECT_NE(container.Logs().find("\"/auth/login\""), std::string::npos);
}

// tls=true without DATABASE_TLS_CA verifies the database against the image's
// own CA bundle, OpenSSL's default trust store: the test image is built with
// this machine's bundle plus the test CA (certificates.sh), and the server
// presents a certificate of that CA, so the service connects only when the
// bundle is in the image where OpenSSL looks for it. Nothing is mounted.
TEST(Image, VerifiesTheDatabaseAgainstTheBundledTrustStoreUnderTlsTrue) {
  const char* certificates = std::getenv("QUIZ_IMAGE_CERTIFICATES");
  ASSERT_NE(certificates, nullptr);
  const std::string dir = certificates;
  support::PrivateDb db("--ssl-cert=" + dir + "/server.pem --ssl-key=" + dir +
                        "/server.key --require-secure-transport=ON");
  Container container("tavolen@tcp(127.0.0.1:" + std::to_string(db.Port()) +
                      ")/tavolen_quiz?charset=utf8&parseTime=True&loc=Local&tls=true");
  ASSERT_TRUE(support::PortOpen(3030)) << container.Logs();
  EXPECT_FALSE(support::Register("image-tls-user").token.empty());  // a write and a read through TLS
}

}  // namespace
