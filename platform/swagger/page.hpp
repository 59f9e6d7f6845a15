#pragma once
// Settings of the documentation page and the page rendered from them.
#include <string>

#include "platform/swagger/registry.hpp"

namespace swagger {

struct Config {
  std::string url = "doc.json";  // the description document, relative to the page
  std::string doc_expansion = "list";
  std::string instance_name = std::string(kDefaultInstanceName);
  std::string title = "Swagger UI";
  bool deep_linking = true;
  bool persist_authorization = false;
  int default_model_expand_depth = 1;
  std::string oauth2_default_client_id;  // OAuth2 is set up only when not empty
  // Where the route serves the static files; fixed when the handler is created.
  std::string static_prefix = "/swagger/";
};

// The HTML page that loads the UI with these settings.
std::string RenderPage(const Config& config);

}  // namespace swagger
