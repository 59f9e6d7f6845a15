#pragma once
// The documentation handler: the UI page, the registered description document
// and the embedded Swagger UI files, for a route like GET /swagger/*any.
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/swagger/page.hpp"
#include "platform/web/context.hpp"

namespace swagger {

struct FileMatch {
  std::string_view name;  // one of the known file names
  size_t position;        // where it starts in the searched text
};

// Finds the known file name in a request target (path and query as received):
// the match that starts last wins; at one position the earlier name of the
// list wins, so "swagger-ui.css.map" is matched by "swagger-ui.css".
std::optional<FileMatch> MatchFile(std::string_view target);

// The handler for the given settings. The page is rendered and the files'
// validators are computed here, once.
web::Handler WrapHandler(Config config = {});

}  // namespace swagger
