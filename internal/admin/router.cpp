/*
 * Wires the three admin paths to handlers that share ownership of the probe but hold the registry
 * by reference, so the registry must live as long as the engine.
 */
#include "internal/admin/admin.hpp"
#include "platform/metrics/exposition.hpp"

namespace admin {
namespace {

constexpr std::string_view kText = "text/plain; charset=utf-8";

}  // namespace

std::unique_ptr<web::Engine> NewRouter(std::shared_ptr<DatabaseProbe> probe,
                                       metrics::Registry& registry) {
  auto engine = std::make_unique<web::Engine>();
  engine->GET("/livez", {[](web::Context& c) { c.Data(200, kText, "ok\n"); }});
  engine->GET("/readyz", {[probe, &registry](web::Context& c) {
                // Checked before the probe, so a draining process answers without waiting for a
                // database ping.
                if (registry.server.draining) return c.Data(503, kText, "draining\n");
                if (auto failure = probe->Check()) return c.Data(503, kText, *failure + "\n");
                c.Data(200, kText, "ok\n");
              }});
  engine->GET("/metrics", {[&registry](web::Context& c) {
                c.Data(200, metrics::kTextContentType, metrics::RenderText(registry));
              }});
  return engine;
}

}  // namespace admin
