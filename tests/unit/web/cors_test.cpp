// How a cross-origin configuration is normalised into the policy the engine applies.
#include <gtest/gtest.h>

#include "platform/web/engine.hpp"
#include "platform/web/middleware.hpp"
#include "tests/unit/web/request.hpp"

namespace {

TEST(CorsTest, ListsAreNormalised) {
  web::CorsConfig config;
  // Spaces are trimmed and letters lowercased, so this entry matches the Origin sent below.
  config.allow_origins = {" HTTP://Localhost:3000 "};
  // Names that differ only in case count as one: get and GET give a single GET, in the place of
  // the first.
  config.allow_methods = {"get", "post", "GET"};
  config.allow_headers = {"content-type", "x-custom-header"};
  // Zero leaves the Max-Age header out instead of sending 0.
  config.max_age_seconds = 0;
  web::Engine engine;
  engine.Use(web::Cors(config));
  // No route is registered; the middleware answers the preflight itself.
  auto request = webtest::MakeRequest("OPTIONS", "/",
                                      {{"Host", "api.test"}, {"Origin", "http://localhost:3000"}});
  web::Response r = engine.Serve(request);
  EXPECT_EQ(r.CommittedStatus(), 204);
  EXPECT_EQ(r.CommittedHeaders().Get("Access-Control-Allow-Methods"), "GET,POST");
  EXPECT_EQ(r.CommittedHeaders().Get("Access-Control-Allow-Headers"),
            "Content-Type,X-Custom-Header");
  EXPECT_FALSE(r.CommittedHeaders().Has("Access-Control-Max-Age"));
}

}  // namespace
