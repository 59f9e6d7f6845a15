/*
 * Serves one route with three kinds of content: a page rendered once, a description document read
 * anew for each request, and embedded files held in memory. WrapHandler builds a DocsHandler and
 * wraps it in the callable given to the engine. On each request MatchFile picks a known name from
 * the target; that name decides the content type and the branch taken. The static branch then
 * looks the file up by its path below the configured prefix.
 */
#include "platform/swagger/handler.hpp"

#include <array>
#include <memory>
#include <string>

#include "platform/swagger/content.hpp"
#include "platform/swagger/files.hpp"
#include "platform/swagger/registry.hpp"

namespace swagger {

namespace {

constexpr std::array<std::string_view, 13> kKnownFiles = {
    "index.html",
    "doc.json",
    "favicon-16x16.png",
    "favicon-32x32.png",
    "/oauth2-redirect.html",
    "swagger-ui.css",
    "swagger-ui.css.map",
    "swagger-ui.js",
    "swagger-ui.js.map",
    "swagger-ui-bundle.js",
    "swagger-ui-bundle.js.map",
    "swagger-ui-standalone-preset.js",
    "swagger-ui-standalone-preset.js.map",
};

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

std::string_view ContentTypeFor(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "application/javascript";
  if (name.ends_with(".png")) return "image/png";
  if (name.ends_with(".json")) return "application/json; charset=utf-8";
  return kPlainText;
}

void NotFound(web::Context& c) { c.Data(404, kPlainText, "Not Found"); }

class DocsHandler {
 public:
  explicit DocsHandler(Config config)
      : config_(std::move(config)),
        page_(RenderPage(config_)),
        files_(EmbeddedFiles(), EmbeddedBuildTime()) {}

  void operator()(web::Context& c) const {
    const auto match = MatchFile(c.req.target);
    if (!match) return NotFound(c);
    const std::string_view type = ContentTypeFor(match->name);

    // The page lives as long as the handler, which the engine holds while it serves.
    if (match->name == "index.html") return c.StaticData(200, type, page_);
    if (match->name == "doc.json") {
      const auto doc = ReadDoc(config_.instance_name);
      if (!doc) return c.AbortWithStatus(500);
      return c.Data(200, type, *doc);
    }

    const std::string_view path = c.req.path;
    if (!path.starts_with(config_.static_prefix)) return NotFound(c);
    // The prefix test above keeps this substr in range. With the prefix "/swagger/", the path
    // "/swagger/swagger-ui.css" looks up "swagger-ui.css".
    const StaticFile* file = files_.Find(path.substr(config_.static_prefix.size()));
    if (file == nullptr) return NotFound(c);
    ServeContent(c, type, *file);
  }

 private:
  // Members are initialized in declaration order and page_ is rendered from config_, so config_
  // must stay first.
  Config config_;
  std::string page_;
  FileSet files_;
};

}  // namespace

std::optional<FileMatch> MatchFile(std::string_view target) {
  std::optional<FileMatch> best;
  for (std::string_view name : kKnownFiles) {
    const size_t at = target.rfind(name);
    // rfind gives the last occurrence of this name. The strict comparison keeps the earlier list
    // entry when two names start at the same position.
    if (at != std::string_view::npos && (!best || at > best->position)) best = FileMatch{name, at};
  }
  return best;
}

web::Handler WrapHandler(Config config) {
  // Copies of the returned callable share this one const handler, so copying it neither renders
  // the page nor hashes the files again.
  auto handler = std::make_shared<const DocsHandler>(std::move(config));
  return [handler](web::Context& c) { (*handler)(c); };
}

}  // namespace swagger
