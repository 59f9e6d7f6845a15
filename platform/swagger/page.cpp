/*
 * Builds the HTML page that starts Swagger UI in the browser. RenderPage fills the template kHead,
 * adds an OAuth2 call when a client id is set, and closes the script with kTail. Each text setting
 * is escaped for the place it lands in: HTML escaping for the title, a JavaScript literal for the
 * others.
 */
#include "platform/swagger/page.hpp"

#include <fmt/format.h>

#include <string_view>

#include "platform/json/writer.hpp"
#include "platform/text/html.hpp"

namespace swagger {

namespace {

// A JavaScript string literal that is also safe inside a <script> element: a
// JSON string with <, > and & escaped is exactly that.
std::string JsString(std::string_view text) {
  // The result carries its own quotes, so the template writes {url} bare: doc.json arrives there
  // as "doc.json".
  std::string out;
  json::AppendQuoted(out, text);
  return out;
}

// This is a fmt template: single braces name an argument, and a literal CSS or JavaScript brace
// must be doubled. It ends inside the onload function, so that more statements can follow while ui
// is in scope.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <title>{title}</title>
  <link rel="stylesheet" type="text/css" href="./swagger-ui.css">
  <link rel="icon" type="image/png" href="./favicon-32x32.png" sizes="32x32">
  <link rel="icon" type="image/png" href="./favicon-16x16.png" sizes="16x16">
  <style>
    html {{ box-sizing: border-box; overflow-y: scroll; }}
    *, *:before, *:after {{ box-sizing: inherit; }}
    body {{ margin: 0; background: #fafafa; }}
  </style>
</head>
<body>
<div id="swagger-ui"></div>
<script src="./swagger-ui-bundle.js" charset="UTF-8"></script>
<script src="./swagger-ui-standalone-preset.js" charset="UTF-8"></script>
<script>
window.onload = function () {{
  // The redirect page sits beside this page, whatever path the page is served under.
  const dir = window.location.pathname.substring(0, window.location.pathname.lastIndexOf("/"));
  const ui = SwaggerUIBundle({{
    url: {url},
    dom_id: "#swagger-ui",
    validatorUrl: null,
    oauth2RedirectUrl: window.location.protocol + "//" + window.location.host + dir + "/oauth2-redirect.html",
    persistAuthorization: {persist},
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl],
    layout: "StandaloneLayout",
    docExpansion: {expansion},
    deepLinking: {deep},
    defaultModelExpandDepth: {depth}
  }});
)";

// Appended as it is, without fmt, so its braces are single.
constexpr std::string_view kTail = R"(  window.ui = ui;
};
</script>
</body>
</html>
)";

}  // namespace

std::string RenderPage(const Config& config) {
  // fmt::runtime moves the format check from compile time to run time: a placeholder without a
  // matching argument throws when the page is rendered.
  std::string page =
      fmt::format(fmt::runtime(kHead), fmt::arg("title", text::HtmlEscape(config.title)),
                  fmt::arg("url", JsString(config.url)),
                  fmt::arg("persist", config.persist_authorization ? "true" : "false"),
                  fmt::arg("expansion", JsString(config.doc_expansion)),
                  fmt::arg("deep", config.deep_linking ? "true" : "false"),
                  fmt::arg("depth", config.default_model_expand_depth));
  if (!config.oauth2_default_client_id.empty()) {
    page += fmt::format("  ui.initOAuth({{ clientId: {} }});\n",
                        JsString(config.oauth2_default_client_id));
  }
  page += kTail;
  return page;
}

}  // namespace swagger
