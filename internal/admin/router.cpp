#include "internal/admin/admin.hpp"
#include "platform/metrics/exposition.hpp"
#include "platform/metrics/sources.hpp"

namespace admin {
namespace {

constexpr std::string_view kText = "text/plain; charset=utf-8";

}  // namespace

std::unique_ptr<web::Engine> NewRouter(std::shared_ptr<DatabaseProbe> probe) {
  auto engine = std::make_unique<web::Engine>();
  engine->GET("/livez", {[](web::Context& c) { c.Data(200, kText, "ok\n"); }});
  engine->GET("/readyz", {[probe](web::Context& c) {
                if (metrics::Draining()) return c.Data(503, kText, "draining\n");
                if (auto failure = probe->Check()) return c.Data(503, kText, *failure + "\n");
                c.Data(200, kText, "ok\n");
              }});
  engine->GET("/metrics", {[](web::Context& c) { c.Data(200, metrics::kTextContentType, metrics::RenderText()); }});
  return engine;
}

}  // namespace admin
