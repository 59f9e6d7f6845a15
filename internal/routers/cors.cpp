#include "internal/routers/router.hpp"

namespace routers {

// The web client's origins, the methods the API uses and the three plain
// request headers. Authorization is deliberately absent.
web::CorsConfig CorsPolicy() {
  web::CorsConfig config;
  config.allow_origins = {"http://127.0.0.1:3000", "http://localhost:3000", "http://localhost:3030",
                          "https://quiz.tavolen.com"};
  config.allow_methods = {"GET", "POST", "PUT", "DELETE", "PATCH"};
  config.allow_headers = {"Origin", "Content-Length", "Content-Type"};
  config.max_age_seconds = 12 * 3600;
  return config;
}

}  // namespace routers
