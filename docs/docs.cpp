/*
 * Builds the API's Swagger document by filling named places in a template with the fields of an
 * Info record. RegisterSwagger hands the registry a small adapter, whose ReadDoc forwards to
 * Info::ReadDoc. The text is assembled anew on each read, so registering does no rendering.
 */
#include "docs/docs.hpp"

#include <algorithm>

#include "platform/swagger/registry.hpp"

namespace docs {

namespace {

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

// Produces the brackets and quotes itself: http and https give ["http","https"], and an empty list
// gives [].
std::string SchemesArray(const std::vector<std::string>& schemes) {
  std::string out = "[";
  for (size_t i = 0; i < schemes.size(); ++i) {
    if (i > 0) out += ',';
    out += '"' + EscapeText(schemes[i]) + '"';
  }
  out += ']';
  return out;
}

// What the registry holds: the record, read through the registry's interface.
class Registered final : public swagger::Swagger {
 public:
  explicit Registered(const Info& info) : info_(info) {}
  std::string ReadDoc() const override { return info_.ReadDoc(); }

 private:
  // Held by reference, so the record must outlive this object.
  const Info& info_;
};

}  // namespace

const Info SwaggerInfo{
    .version = "1.0",
    .host = "",
    .base_path = "",
    .schemes = {},
    .title = "Tavlen Quiz API",
    .description = "Tavolen Quiz 서비스 API",
    .instance_name = std::string(swagger::kDefaultInstanceName),
    .doc_template = DocTemplate(),
};

std::string Info::ReadDoc() const {
  // The schemes place includes its surrounding quotes, so the array replaces a whole JSON string
  // instead of landing inside one.
  const std::pair<std::string_view, std::string> fills[] = {
      {"\"{{schemes}}\"", SchemesArray(schemes)},
      {"{{description}}", EscapeText(description)},
      {"{{title}}", title},
      {"{{version}}", version},
      {"{{host}}", host},
      {"{{basePath}}", base_path},
  };
  std::string out;
  out.reserve(doc_template.size() + 64);
  std::string_view rest = doc_template;
  // Values go straight to out and are not scanned again, so braces inside a value stay text. Each
  // pass consumes at least two characters, which guarantees the loop ends.
  while (!rest.empty()) {
    const size_t open = rest.find("{{");
    if (open == std::string_view::npos) break;
    bool filled = false;
    for (const auto& [place, value] : fills) {
      // A place written as a whole string starts at the quote before its braces.
      const size_t start = place.front() == '"' ? open - std::min<size_t>(open, 1) : open;
      if (rest.substr(start).starts_with(place)) {
        out.append(rest.substr(0, start)).append(value);
        rest.remove_prefix(start + place.size());
        filled = true;
        break;
      }
    }
    if (!filled) {  // not a fill-in place: keep the braces as text
      out.append(rest.substr(0, open + 2));
      rest.remove_prefix(open + 2);
    }
  }
  out.append(rest);
  return out;
}

void RegisterSwagger() {
  // Static because the registry receives a pointer to it, which must stay valid after this
  // function returns.
  static const Registered registered(SwaggerInfo);
  swagger::Register(SwaggerInfo.instance_name, &registered);
}

}  // namespace docs
