/*
 * Follows a connection string through its stages. ParseDSN splits it into user, address, database
 * and uninterpreted parameters, then TlsOf and TimeoutsOf read their own parameters from the
 * resulting config. A bad tls or timeout value therefore parses well and is refused only at the
 * second stage. Failures come back as values whose message is compared in full.
 */
#include <gtest/gtest.h>

#include "platform/mysql/db.hpp"

namespace {

struct Good {
  const char* dsn;
  const char* user;
  const char* password;
  const char* host;
  unsigned port;
  const char* database;
};

TEST(ParseDSN, ReadsEveryPart) {
  const Good cases[] = {
      {"tavolen@tcp(localhost:3306)/tavolen_quiz?charset=utf8&parseTime=True&loc=Local", "tavolen", "", "localhost",
       3306, "tavolen_quiz"},
      {"u:p@tcp(10.0.0.1:3307)/db", "u", "p", "10.0.0.1", 3307, "db"},
      {"u:pa:ss@word@tcp(db.example:1)/x", "u", "pa:ss@word", "db.example", 1, "x"},
      {"u@tcp(host)/db", "u", "", "host", 3306, "db"},
      {"u@tcp([::1]:3308)/db", "u", "", "::1", 3308, "db"},
      {"/db", "", "", "127.0.0.1", 3306, "db"},
      {"u@tcp(h:1)/", "u", "", "h", 1, ""},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto config = mysql::ParseDSN(c.dsn);
    ASSERT_TRUE(config.has_value()) << config.error().message;
    EXPECT_EQ(config->user, c.user);
    EXPECT_EQ(config->password, c.password);
    EXPECT_EQ(config->host, c.host);
    EXPECT_EQ(config->port, c.port);
    EXPECT_EQ(config->database, c.database);
  }
}

TEST(ParseDSN, ReadsParameters) {
  // The doubled ampersand leaves an empty piece, which is skipped and adds no entry to the map.
  auto config = mysql::ParseDSN("u@tcp(h:1)/db?charset=utf8&parseTime=True&&loc=Local");
  ASSERT_TRUE(config.has_value());
  const std::map<std::string, std::string> expected = {{"charset", "utf8"}, {"parseTime", "True"}, {"loc", "Local"}};
  EXPECT_EQ(config->params, expected);
}

TEST(ParseDSN, RefusesMalformedStrings) {
  // The slash is required even where the database name may be empty. The unix row has slashes
  // inside its address; splitting at the first one would report an unterminated address instead of
  // the unsupported network. Port 70000 is numeric but above 65535.
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid DSN: missing the slash separating the database name"},
      {"tavolen@tcp(localhost:3306)", "invalid DSN: missing the slash separating the database name"},
      {"u@tcp(h:1/db", "invalid DSN: network address not terminated (missing closing brace)"},
      {"u@tcp(h:port)/db", "invalid DSN: invalid port \"port\""},
      {"u@tcp(h:70000)/db", "invalid DSN: invalid port \"70000\""},
      {"u@unix(/run/mysqld.sock)/db", "invalid DSN: unsupported network \"unix\""},
      {"u@tcp(h:1)/db?charset", "invalid DSN: did you forget to escape a param value?"},
  };
  for (const auto& [dsn, error] : cases) {
    SCOPED_TRACE(dsn);
    auto config = mysql::ParseDSN(dsn);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().message, error);
  }
}

TEST(TlsOf, ReadsTheModeAndKeepsTheCaForVerificationOnly) {
  // Without a tls parameter the mode is off, the same as with tls=false.
  const std::pair<const char*, mysql::Tls::Mode> cases[] = {
      {"", mysql::Tls::kOff},
      {"&tls=false", mysql::Tls::kOff},
      {"&tls=preferred", mysql::Tls::kPreferred},
      {"&tls=skip-verify", mysql::Tls::kSkipVerify},
      {"&tls=true", mysql::Tls::kVerify},
  };
  for (const auto& [param, mode] : cases) {
    SCOPED_TRACE(param);
    auto config = mysql::ParseDSN(std::string("u@tcp(h:1)/db?charset=utf8") + param);
    ASSERT_TRUE(config.has_value());
    config->tls_ca = "/dev/null";  // readable
    auto tls = mysql::TlsOf(*config);
    ASSERT_TRUE(tls.has_value()) << tls.error().message;
    EXPECT_EQ(tls->mode, mode);
    // The CA path is set for each row but is passed on only in the verifying mode; the other modes
    // must drop it.
    EXPECT_EQ(tls->ca, mode == mysql::Tls::kVerify ? "/dev/null" : "");
    EXPECT_FALSE(tls->ca_is_directory);
  }
  auto config = mysql::ParseDSN("u@tcp(h:1)/db?tls=true");
  // A directory is accepted as well as a file, and the flag tells the two apart.
  config->tls_ca = "/";
  auto tls = mysql::TlsOf(*config);
  ASSERT_TRUE(tls.has_value()) << tls.error().message;
  EXPECT_TRUE(tls->ca_is_directory);
}

TEST(TlsOf, RefusesUnknownValuesAndAnUnreadableCa) {
  // Values are matched exactly, including case: True is refused although true is valid. An empty
  // value is an error too, unlike a parameter that is absent.
  for (const char* value : {"", "True", "1", "on", "skip_verify", "required"}) {
    SCOPED_TRACE(value);
    // The dereference relies on ParseDSN accepting these values without judging them.
    auto tls = mysql::TlsOf(*mysql::ParseDSN(std::string("u@tcp(h:1)/db?tls=") + value));
    ASSERT_FALSE(tls.has_value());
    EXPECT_EQ(tls.error().message,
              "invalid DSN: tls \"" + std::string(value) + "\" is not one of true, skip-verify, preferred, false");
  }
  auto config = mysql::ParseDSN("u@tcp(h:1)/db?tls=true");
  // The path is checked while the options are read, so a missing bundle is reported here with the
  // system's reason and without the DSN prefix.
  config->tls_ca = "/nonexistent/ca.pem";
  auto tls = mysql::TlsOf(*config);
  ASSERT_FALSE(tls.has_value());
  EXPECT_EQ(tls.error().message, "TLS CA bundle \"/nonexistent/ca.pem\" cannot be read: No such file or directory");
}

TEST(TimeoutsOf, ReadsDurationsAndKeepsTheDefaultsOfTheOthers) {
  using std::chrono::milliseconds;
  struct Case {
    const char* params;
    milliseconds connect, read, write, pool;
  };
  // Parts of a duration add up: 1h2m3s4ms is 3,600,000 + 120,000 + 3,000 + 4 = 3,723,004 ms, and
  // 0.5m is 30,000 ms. A parameter that is not given keeps its default, 10 s for connecting and 60
  // s for the others.
  const Case cases[] = {
      {"", milliseconds(10'000), milliseconds(60'000), milliseconds(60'000), milliseconds(60'000)},
      {"timeout=30s", milliseconds(30'000), milliseconds(60'000), milliseconds(60'000), milliseconds(60'000)},
      {"readTimeout=1m30s&writeTimeout=500ms&poolTimeout=1.5s", milliseconds(10'000), milliseconds(90'000),
       milliseconds(500), milliseconds(1'500)},
      {"timeout=1h2m3s4ms", milliseconds(3'723'004), milliseconds(60'000), milliseconds(60'000),
       milliseconds(60'000)},
      // Below a millisecond rounds up to one; never down to "no deadline".
      {"timeout=250us&poolTimeout=1ns", milliseconds(1), milliseconds(60'000), milliseconds(60'000),
       milliseconds(1)},
      {"poolTimeout=0.5m", milliseconds(10'000), milliseconds(60'000), milliseconds(60'000), milliseconds(30'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto config = mysql::ParseDSN(std::string("u@tcp(h:1)/db?") + c.params);
    ASSERT_TRUE(config.has_value());
    auto timeouts = mysql::TimeoutsOf(*config);
    ASSERT_TRUE(timeouts.has_value()) << timeouts.error().message;
    EXPECT_EQ(timeouts->connect, c.connect);
    EXPECT_EQ(timeouts->read, c.read);
    EXPECT_EQ(timeouts->write, c.write);
    EXPECT_EQ(timeouts->pool_wait, c.pool);
  }
}

TEST(TimeoutsOf, RefusesWhatIsNotAPositiveDuration) {
  // A number needs a lowercase unit, with no spaces, sign or exponent, and the sum must be above
  // zero, so 0ms0s fails as well. 300000h is well formed, but at 1,080,000,000 seconds it is
  // refused for its size.
  const char* const values[] = {"", "30", "s", "30x", "30S", "30 s", " 30s", "-1s", "0s", "0", "0ms0s", "1.2.3s",
                                ".s", "1e3s", "1m-30s", "300000h"};
  // The four parameters share one rule and one message, in which only the name and value change.
  for (const char* name : {"timeout", "readTimeout", "writeTimeout", "poolTimeout"}) {
    for (const char* value : values) {
      const std::string param = std::string(name) + "=" + value;
      SCOPED_TRACE(param);
      auto config = mysql::ParseDSN("u@tcp(h:1)/db?" + param);
      ASSERT_TRUE(config.has_value());
      const std::string error =
          "invalid DSN: " + std::string(name) + " \"" + value + "\" is not a positive duration such as 30s";
      auto timeouts = mysql::TimeoutsOf(*config);
      ASSERT_FALSE(timeouts.has_value());
      EXPECT_EQ(timeouts.error().message, error);
      // Opening the pool refuses it the same way, before any connection.
      auto db = mysql::DB::Open(*config);
      ASSERT_FALSE(db.has_value());
      EXPECT_EQ(db.error().message, error);
    }
  }
}

}  // namespace
