// TLS to the database: the real binary in each `tls` mode against servers of
// the test's own, with certificates from a CA the test makes.
#include <gtest/gtest.h>
#include <mysql.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/e2e/reliability/records.hpp"
#include "tests/support/certificates.hpp"
#include "tests/support/http.hpp"
#include "tests/support/suite_db.hpp"
#include "tests/support/support.hpp"

namespace {

using namespace std::chrono_literals;
using support::Certificates;
using support::PrivateDb;
using support::Request;
using support::Response;
using support::Service;
using support::ServiceOptions;
using support::Shell;

struct Servers {
  Certificates certs;
  // Presents "local" and accepts encrypted connections only.
  PrivateDb secure{certs.ServerArgs("local") + " --ssl-ca=" + certs.Path("ca.pem") + " --require-secure-transport=ON"};
  // Presents "elsewhere"; encryption optional.
  PrivateDb misnamed{certs.ServerArgs("elsewhere")};
};

// The suite's own database: no encryption at all.
PrivateDb& Plain() { return support::SuiteDb(); }

// The cell `column` of the first row of `sql`, run by root over the server's socket.
std::string AdminScalar(const PrivateDb& db, const std::string& sql, unsigned column = 0) {
  MYSQL* conn = mysql_init(nullptr);
  const std::string socket = db.Dir() + "/mysqld.sock";
  if (!mysql_real_connect(conn, nullptr, "root", nullptr, nullptr, 0, socket.c_str(), 0) ||
      mysql_query(conn, sql.c_str()) != 0) {
    std::string error = mysql_error(conn);
    mysql_close(conn);
    throw std::runtime_error("admin session: " + error);
  }
  std::string value;
  if (MYSQL_RES* res = mysql_store_result(conn)) {
    if (MYSQL_ROW row = mysql_fetch_row(res); row && row[column]) value = row[column];
    mysql_free_result(res);
  }
  mysql_close(conn);
  return value;
}

// TLS handshakes the server completed (over any of its connections).
long SslAccepts(const PrivateDb& db) {
  return std::stol(AdminScalar(db, "SHOW GLOBAL STATUS LIKE 'Ssl_finished_accepts'", 1));
}

ServiceOptions Options(const PrivateDb& db, const std::string& tls, std::map<std::string, std::string> env = {}) {
  ServiceOptions options;
  options.env = std::move(env);
  options.env["DATABASE_DSN"] = "tavolen@tcp(127.0.0.1:" + std::to_string(db.Port()) +
                                ")/tavolen_quiz?charset=utf8&parseTime=True&loc=Local" +
                                (tls.empty() ? "" : "&tls=" + tls);
  options.env["TOKEN_SIGNING_KEY"] = support::kTestKey;
  return options;
}

std::string Credentials(const std::string& username) {
  return boost::json::serialize(boost::json::object{{"username", username}, {"password", "tls-pass-1234"}});
}

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers = std::make_unique<Servers>(); }
  static void TearDownTestSuite() { servers.reset(); }
  static std::unique_ptr<Servers> servers;
};
std::unique_ptr<Servers> Tls::servers;

TEST_F(Tls, VerifiedConnectionServesEncrypted) {
  // The CA named by DATABASE_TLS_CA (a bundle, or a directory of hashed
  // certificates), or found in the default trust store (SSL_CERT_FILE names it here).
  const std::string hashed = servers->certs.Path("hashed");
  std::filesystem::create_directory(hashed);
  std::filesystem::copy_file(servers->certs.Path("ca.pem"), hashed + "/ca.pem");
  Shell("openssl rehash " + hashed);
  const struct {
    const char* variable;
    std::string value;
    const char* username;
  } trust[] = {{"DATABASE_TLS_CA", servers->certs.Path("ca.pem"), "tls-bundle"},
               {"DATABASE_TLS_CA", hashed, "tls-directory"},
               {"SSL_CERT_FILE", servers->certs.Path("ca.pem"), "tls-store"}};
  for (const auto& [variable, value, username] : trust) {
    SCOPED_TRACE(username);
    const long before = SslAccepts(servers->secure);
    Service service(Options(servers->secure, "true", {{variable, value}}));
    const support::Account account = support::Register(username, "tls-pass-1234");
    Response login = Request("POST", "/auth/login", {}, Credentials(username));
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string token(login.Json().at("token").as_string());
    Response me = support::Authed(token, "GET", "/user/" + account.id);
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(me.Json().at("username").as_string(), username);
    // The server refuses unencrypted connections; its handshake count shows the pool's.
    const long serving = SslAccepts(servers->secure);
    EXPECT_GT(serving, before);
    // The pool keeps its encrypted connections instead of handshaking per request.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(support::Authed(token, "GET", "/user").status, 200);
    EXPECT_LT(SslAccepts(servers->secure) - serving, 10);
    // Concurrent requests make the event loops open further connections, each
    // handshaking inside Connector/C's non-blocking connect.
    const long sequential = SslAccepts(servers->secure);
    std::atomic<int> answered{0};
    std::mutex mu;
    std::string failures;
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c) {
      clients.emplace_back([&] {
        for (int i = 0; i < 5; ++i) {
          Response res = support::Authed(token, "GET", "/user");
          if (res.status == 200) {
            ++answered;
          } else {
            std::lock_guard lock(mu);
            failures += std::to_string(res.status) + " " + res.body.substr(0, 200) + "\n";
          }
        }
      });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(answered, 80) << failures;
    EXPECT_GE(SslAccepts(servers->secure) - sequential, 2);  // 11 to 14 here
  }
}

// Four statements per loop thread over TLS wait on a row lock: requests that
// need no database answer at once meanwhile (each encrypted statement suspends
// its request instead of holding the loop's thread), and the held ones complete
// once the lock is released.
TEST_F(Tls, RequestsThatNeedNoDatabaseAnswerWhileEncryptedStatementsWaitOnALock) {
  PrivateDb& db = servers->misnamed;
  Service service(Options(db, "skip-verify"));
  const support::Account owner = support::Register("tls-lock-owner", "tls-pass-1234");
  Response created = support::Authed(owner.token, "POST", "/program", reliability::ProgramVersion::Numbered("tls-lock", 0).Json());
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string program(created.Json().at("id").as_string());
  cpu_set_t cpus;
  sched_getaffinity(0, sizeof cpus, &cpus);
  const int held = std::min(4 * CPU_COUNT(&cpus), 60);  // the loops follow the cores; the pool has 64

  const long handshakes = SslAccepts(db);
  support::Session holder(db, "tavolen_quiz");
  holder.Run("START TRANSACTION");
  holder.Run("SELECT * FROM program WHERE id='" + program + "' FOR UPDATE");
  std::vector<int> statuses(held);
  std::vector<std::thread> writers;
  // Releases the lock and waits for the writers however the test ends.
  struct Release {
    support::Session& holder;
    std::vector<std::thread>& writers;
    void Now() {
      holder.Run("COMMIT");
      for (auto& t : writers)
        if (t.joinable()) t.join();
    }
    ~Release() {
      try {
        Now();
      } catch (...) {
      }
    }
  } release{holder, writers};
  for (int i = 0; i < held; ++i) {
    writers.emplace_back([&, i] {
      support::Conn conn;
      statuses[i] = conn.Exchange("PUT", "/program/" + program, {{"Authorization", "Bearer " + owner.token}},
                                  reliability::ProgramVersion::Numbered("tls-lock", i + 1).Json())
                        .status;
    });
  }
  const std::string waiting_sql =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'UPDATE `program`%'";
  int waiting = 0;
  for (int i = 0; i < 1000 && waiting < held; ++i) {
    waiting = std::stoi(AdminScalar(db, waiting_sql));
    if (waiting < held) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(waiting, held) << "not every update reached the database";
  EXPECT_GT(SslAccepts(db), handshakes) << "the waiting statements' connections are not encrypted";

  // Nine probes, each given 10 s (a probe that gets no answer counts as 10 s).
  constexpr auto kPatience = 10s;
  std::vector<double> took_ms;
  for (int round = 0; round < 9; ++round) {
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    try {
      support::Conn conn(kPatience);
      status = conn.Exchange("GET", "/swagger/doc.json", {}, "").status;
    } catch (const std::exception&) {
    }
    took_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(status, 200) << "probe " << round;
  }
  std::sort(took_ms.begin(), took_ms.end());
  const double median = took_ms[took_ms.size() / 2], slowest = took_ms.back();
  std::printf("GET /swagger/doc.json while %d of %d statements over TLS wait: median %.1f ms, slowest %.1f ms\n",
              waiting, held, median, slowest);
  EXPECT_LT(median, 100) << "median " << median << " ms";
  EXPECT_LT(slowest, 1000) << "slowest " << slowest << " ms";

  release.Now();
  for (int i = 0; i < held; ++i) EXPECT_EQ(statuses[i], 200) << "writer " << i;
}

TEST_F(Tls, RefusedConnectionEndsTheStartWithStatusTwo) {
  struct Case {
    const char* name;
    PrivateDb* db;
    std::string tls;
    std::map<std::string, std::string> env;
    std::string error;  // in the database log entry and on standard error
  };
  const std::string hint = "tls=true: the server's certificate must be valid for \"127.0.0.1\"";
  const std::string ca = servers->certs.Path("ca.pem");
  const Case cases[] = {
      {"unknown value", &servers->secure, "on", {}, "tls \"on\" is not one of true, skip-verify, preferred, false"},
      {"CA unknown to the system trust store", &servers->secure, "true", {},
       hint + " and signed by a CA in the system trust store /"},
      {"certificate for another name", &servers->misnamed, "true", {{"DATABASE_TLS_CA", ca}},
       hint + " and signed by a CA in " + ca + ")"},
      {"unreadable CA bundle", &servers->secure, "true", {{"DATABASE_TLS_CA", ca + ".missing"}}, "cannot be read"},
      {"no encryption asked of a server that requires it", &servers->secure, "", {}, "Error 1045"},
      {"skip-verify and a server without encryption", &Plain(), "skip-verify", {},
       "tls=skip-verify: the server does not offer encryption"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceOptions options = Options(*c.db, c.tls, c.env);
    options.wait_ready = false;
    Service service(options);
    EXPECT_EQ(service.Wait(30s), 2);
    EXPECT_NE(service.Stdout().find("failed to initialize database, got error"), std::string::npos)
        << service.Stdout();
    EXPECT_NE(service.Stderr().find(c.error), std::string::npos) << service.Stderr();
    EXPECT_FALSE(support::PortOpen(3030));
  }
}

TEST_F(Tls, UnverifiedModesServeAndEncryptWhenTheServerCan) {
  struct Case {
    const char* username;
    PrivateDb* db;
    std::string tls;
    bool encrypted;
  };
  const Case cases[] = {
      {"skip-misnamed", &servers->misnamed, "skip-verify", true},
      {"skip-secure", &servers->secure, "skip-verify", true},
      {"preferred-secure", &servers->secure, "preferred", true},
      {"preferred-misnamed", &servers->misnamed, "preferred", true},
      {"preferred-plain", &Plain(), "preferred", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.username);
    const long before = c.encrypted ? SslAccepts(*c.db) : 0;
    Service service(Options(*c.db, c.tls));
    support::Register(c.username, "tls-pass-1234");
    if (c.encrypted) {
      EXPECT_GT(SslAccepts(*c.db), before);
    }
  }
}

// The Lambda package's bootstrap verifies with the CA bundle it carries, on the
// libraries it carries. A start that gets past the database ends at the missing
// Runtime API (status 1).
TEST_F(Tls, LambdaPackageVerifiesWithWhatItCarries) {
  const char* zip = std::getenv("QUIZ_LAMBDA_ZIP");
  ASSERT_TRUE(zip && std::filesystem::exists(zip)) << "QUIZ_LAMBDA_ZIP names no file";
  const std::string root = servers->certs.Path("lambda");
  Shell("unzip -q '" + std::string(zip) + "' -d " + root);
  const std::string dsn = "tavolen@tcp(127.0.0.1:" + std::to_string(servers->secure.Port()) +
                          ")/tavolen_quiz?charset=utf8&parseTime=True&loc=Local&tls=true";
  const auto start = [&](const std::string& env) {
    const std::string err = servers->certs.Path("lambda.err");
    const std::string command = "env -i LAMBDA_TASK_ROOT=" + root + " TOKEN_SIGNING_KEY=" + support::kTestKey +
                                " 'DATABASE_DSN=" + dsn + "' " + env + " " + root + "/bootstrap >/dev/null 2>" + err;
    const int status = std::system(command.c_str());
    std::ifstream in(err);
    return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                     std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
  };

  auto [status, err] = start("");
  EXPECT_EQ(status, 2) << err;
  EXPECT_NE(err.find("signed by a CA in the system trust store " + root + "/etc/ssl/certs/ca-certificates.crt"),
            std::string::npos)
      << err;

  const long before = SslAccepts(servers->secure);
  std::tie(status, err) = start("DATABASE_TLS_CA=" + servers->certs.Path("ca.pem"));
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("AWS_LAMBDA_RUNTIME_API is not set"), std::string::npos) << err;
  EXPECT_GT(SslAccepts(servers->secure), before);
}

}  // namespace
