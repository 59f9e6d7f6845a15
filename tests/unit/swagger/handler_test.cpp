// The documentation route served through the engine: page, document, embedded
// files, conditional and range requests, and what it refuses.
#include "platform/swagger/handler.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "docs/docs.hpp"
#include "platform/web/engine.hpp"
#include "tests/unit/docs/registered.hpp"

namespace {

// Sends requests to the documentation handler through an engine and compares the answers with the
// swagger-ui-dist files on disk, the registered document and the HTTP rules for ranges and
// validators. Get builds a request, serves it and copies the result into an Answer, which the
// tests then inspect. The fixture keeps one engine for the whole suite, and Distribution reads the
// expected bytes at run time, so the node package must be present under QUIZ_SOURCE_DIR or, when
// that is unset, under the working directory.
struct Answer {
  int status;
  web::Headers headers;
  std::string body;
};

// Plain GET without extra headers unless told otherwise. The host and the remote address are
// fixed, so answers differ only by target, headers and method.
Answer Get(const web::Engine& engine, std::string_view target,
           std::vector<web::Headers::Entry> headers = {}, std::string_view method = "GET") {
  web::Request request;
  request.method = std::string(method);
  request.SetTarget(target);
  request.host = "127.0.0.1:3030";
  request.remote_addr = "127.0.0.1";
  for (const auto& h : headers) request.headers.Add(h.name, h.value);
  web::Response response = engine.Serve(request);
  // A response may come back with its status set but not yet committed. Committing it here lets
  // the committed status and headers be read below in either case.
  if (!response.Committed()) response.WriteHeaderNow();
  // The body is copied into a string because the response is local and ends with this call.
  return {response.CommittedStatus(), response.CommittedHeaders(), std::string(response.Body())};
}

// Reads in binary mode so that the bytes stay as they are on disk. A missing file fails the test
// without stopping it, and the caller goes on with an empty string.
std::string Distribution(std::string_view name) {
  const char* root = std::getenv("QUIZ_SOURCE_DIR");
  const std::string path =
      std::string(root ? root : ".") + "/node_modules/swagger-ui-dist/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The engine is built once per suite rather than per test, and lives until the last test is done.
class SwaggerRoute : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterOnce();
    engine_ = new web::Engine();
    engine_->GET("/swagger/*any", {swagger::WrapHandler()});
  }
  static void TearDownTestSuite() { delete engine_; }
  // Const, so a test can't add routes that the others would see. A test that needs another
  // configuration builds its own engine.
  static const web::Engine& Engine() { return *engine_; }

 private:
  static inline web::Engine* engine_ = nullptr;
};

TEST_F(SwaggerRoute, EmbeddedFilesAreServedUnchanged) {
  struct Case {
    std::string_view file, content_type;
  };
  // A source map is expected with the type of the file it belongs to: swagger-ui.css.map is
  // text/css, not JSON.
  const Case cases[] = {
      {"favicon-16x16.png", "image/png"},
      {"favicon-32x32.png", "image/png"},
      {"swagger-ui.css", "text/css; charset=utf-8"},
      {"swagger-ui.css.map", "text/css; charset=utf-8"},
      {"swagger-ui.js", "application/javascript"},
      {"swagger-ui.js.map", "application/javascript"},
      {"swagger-ui-bundle.js", "application/javascript"},
      {"swagger-ui-bundle.js.map", "application/javascript"},
      {"swagger-ui-standalone-preset.js", "application/javascript"},
      {"swagger-ui-standalone-preset.js.map", "application/javascript"},
      {"oauth2-redirect.html", "text/html; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Answer a = Get(Engine(), "/swagger/" + std::string(c.file));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.Get("Content-Type"), c.content_type);
    EXPECT_EQ(a.headers.Get("Accept-Ranges"), "bytes");
    // A leading quote marks a strong validator; a weak one would begin with W/. If-Range accepts
    // only strong tags, so the range rows in ConditionalRequests depend on this.
    EXPECT_TRUE(a.headers.Get("ETag").starts_with("\""));
    EXPECT_TRUE(a.headers.Get("Last-Modified").ends_with(" GMT"));
    // Compared inside EXPECT_TRUE so that a mismatch prints the size instead of a whole script
    // bundle.
    EXPECT_TRUE(a.body == Distribution(c.file)) << "body of " << a.body.size() << " bytes differs";
  }
  // A query after the name is not part of the file name.
  EXPECT_EQ(Get(Engine(), "/swagger/swagger-ui.css?v=4.15.5").body, Distribution("swagger-ui.css"));
}

TEST_F(SwaggerRoute, PageLoadsTheDocumentWithItsSettings) {
  const Answer a = Get(Engine(), "/swagger/index.html");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "text/html; charset=utf-8");
  for (std::string_view part :
       {"<title>Swagger UI</title>", "url: \"doc.json\"", "docExpansion: \"list\"",
        "deepLinking: true", "defaultModelExpandDepth: 1", "persistAuthorization: false",
        "validatorUrl: null", "layout: \"StandaloneLayout\"", "id=\"swagger-ui\"",
        "src=\"./swagger-ui-bundle.js\"", "src=\"./swagger-ui-standalone-preset.js\"",
        "href=\"./swagger-ui.css\"", "\"/oauth2-redirect.html\""}) {
    EXPECT_NE(a.body.find(part), std::string::npos) << part;
  }
  // The shared route was set up without a client id, so the OAuth2 call must be left out of the
  // page.
  EXPECT_EQ(a.body.find("initOAuth"), std::string::npos);

  // OAuth2 is set up only for a client id; settings are quoted for the script.
  swagger::Config config;
  config.oauth2_default_client_id = "docs-client";
  config.url = "a\"</script>.json";
  const std::string page = swagger::RenderPage(config);
  EXPECT_NE(page.find("ui.initOAuth({ clientId: \"docs-client\" });"), std::string::npos);
  EXPECT_NE(page.find(R"(url: "a\"\u003c/script\u003e.json")"), std::string::npos);
}

TEST_F(SwaggerRoute, DocumentIsTheRegisteredOne) {
  const Answer a = Get(Engine(), "/swagger/doc.json");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(a.body, docs::SwaggerInfo.ReadDoc());
  // Parsing throws on malformed JSON, so this also checks that the served text is a valid
  // document.
  EXPECT_EQ(boost::json::parse(a.body).at("info").at("title"), "Tavlen Quiz API");
}

TEST_F(SwaggerRoute, DocumentOfAnUnregisteredInstanceIsAnEmpty500) {
  web::Engine engine;
  swagger::Config config;
  config.instance_name = "not-registered";
  // Wrapping a handler for an unknown instance is accepted; the failure appears only when the
  // document is requested.
  engine.GET("/swagger/*any", {swagger::WrapHandler(config)});
  const Answer a = Get(engine, "/swagger/doc.json");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "");
}

TEST_F(SwaggerRoute, UnknownTargetsAreNotFound) {
  // Containing a known file name is not enough: /swagger/sub/swagger-ui.css ends in one and is
  // still refused, because of the extra directory.
  for (std::string_view target :
       {"/swagger/", "/swagger/index.css", "/swagger/swagger-initializer.js",
        "/swagger/sub/swagger-ui.css", "/swagger/index.js", "/swagger/favicon.ico"}) {
    SCOPED_TRACE(target);
    const Answer a = Get(Engine(), target);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.body, "Not Found");
  }
}

TEST_F(SwaggerRoute, EngineRulesApply) {
  // The catch-all route begins after the slash, so the bare path is redirected to it instead of
  // being served.
  const Answer redirect = Get(Engine(), "/swagger");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.headers.Get("Location"), "/swagger/");

  const Answer post = Get(Engine(), "/swagger/doc.json", {}, "POST");
  EXPECT_EQ(post.status, 404);
  // This wording is the engine's own. The handler refuses with "Not Found", so the text shows that
  // a POST was turned away before reaching it.
  EXPECT_EQ(post.body, "404 page not found");
}

TEST_F(SwaggerRoute, ByteRanges) {
  // The rows compute offsets from this size, so the file must be longer than 100 bytes and shorter
  // than a billion.
  const std::string css = Distribution("swagger-ui.css");
  const std::string size = std::to_string(css.size());
  // The fields first and length cut the expected body out of the file. An empty content_range
  // means that no such header is expected.
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    size_t first, length;
  };
  // Both ends of a range are inclusive, so 0-99 is 100 bytes. For a file of 1000 bytes, bytes=-10
  // means the last ten, 990-999/1000, and an end past the file is cut to 999. A range that starts
  // at the size, or a suffix of zero, selects nothing and gives 416.
  const Case cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/" + size, 0, 100},
      {"bytes=100-", 206, "bytes 100-" + std::to_string(css.size() - 1) + "/" + size, 100,
       css.size() - 100},
      {"bytes=-10", 206,
       "bytes " + std::to_string(css.size() - 10) + "-" + std::to_string(css.size() - 1) + "/" +
           size,
       css.size() - 10, 10},
      {"bytes=10-10", 206, "bytes 10-10/" + size, 10, 1},
      {"bytes=5-999999999", 206, "bytes 5-" + std::to_string(css.size() - 1) + "/" + size, 5,
       css.size() - 5},
      {"bytes=" + size + "-", 416, "bytes */" + size, 0, 0},
      {"bytes=-0", 416, "bytes */" + size, 0, 0},
      // Malformed or several ranges: the whole file.
      {"bytes=9-3", 200, "", 0, css.size()},
      {"bytes=0-1,5-6", 200, "", 0, css.size()},
      {"items=0-1", 200, "", 0, css.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const Answer a = Get(Engine(), "/swagger/swagger-ui.css", {{"Range", c.range}});
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.headers.Get("Content-Range"), c.content_range);
    if (c.status != 416) {
      EXPECT_TRUE(a.body == css.substr(c.first, c.length))
          << "body of " << a.body.size() << " bytes differs";
      EXPECT_EQ(a.headers.Get("Content-Type"), "text/css; charset=utf-8");
    }
  }
}

TEST_F(SwaggerRoute, ConditionalRequests) {
  const Answer first = Get(Engine(), "/swagger/swagger-ui.js");
  const std::string etag(first.headers.Get("ETag"));
  const std::string modified(first.headers.Get("Last-Modified"));
  // The rows below are built from these two values, so the test stops here if either is missing.
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(modified.empty());

  struct Case {
    std::vector<web::Headers::Entry> headers;
    int status;
  };
  // If-None-Match may hold a list and ignores the W/ prefix, so the second row still matches. A
  // date that can't be parsed is ignored, and the file is sent in full.
  const Case cases[] = {
      {{{"If-None-Match", etag}}, 304},
      {{{"If-None-Match", "\"other\", W/" + etag}}, 304},
      {{{"If-None-Match", "*"}}, 304},
      {{{"If-None-Match", "\"other\""}}, 200},
      {{{"If-Modified-Since", modified}}, 304},
      {{{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 200},
      {{{"If-Modified-Since", "not a date"}}, 200},
      // A validator that does not match wins over a date that does.
      {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200},
      {{{"If-Match", etag}}, 200},
      {{{"If-Match", "\"other\""}}, 412},
      {{{"If-Unmodified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 412},
      // If-Range: a stale validator turns the range into the whole file.
      {{{"Range", "bytes=0-9"}, {"If-Range", etag}}, 206},
      {{{"Range", "bytes=0-9"}, {"If-Range", modified}}, 206},
      {{{"Range", "bytes=0-9"}, {"If-Range", "\"other\""}}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.front().name + ": " + c.headers.front().value);
    const Answer a = Get(Engine(), "/swagger/swagger-ui.js", c.headers);
    EXPECT_EQ(a.status, c.status);
    // The tag is expected on every answer, including 304 and 412, not only on those that carry the
    // file.
    EXPECT_EQ(a.headers.Get("ETag"), etag);
    if (c.status == 304) {
      EXPECT_EQ(a.body, "");
      EXPECT_FALSE(a.headers.Has("Content-Type"));
    }
    if (c.status == 200) {
      EXPECT_EQ(a.body.size(), first.body.size());
    }
  }
  // Each file has a validator of its own.
  EXPECT_NE(Get(Engine(), "/swagger/swagger-ui.css").headers.Get("ETag"), etag);
}

}  // namespace
