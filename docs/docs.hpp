#pragma once
// The API description document of this service and its registration.
#include <string>
#include <string_view>
#include <vector>

namespace docs {

// The text of doc.json, with its fill-in places: the string "{{schemes}}"
// (replaced quotes and all by an array) and {{description}}, {{title}},
// {{version}}, {{host}}, {{basePath}} inside strings.
std::string_view DocTemplate();

// The info record: the values filled into the template on every read.
struct Info {
  std::string version;
  std::string host;
  std::string base_path;
  std::vector<std::string> schemes;
  std::string title;
  std::string description;
  std::string instance_name;
  std::string_view doc_template;

  // A fresh copy of the template filled with these values: schemes as a JSON
  // array, the description with tab, double quote and line feed escaped, the
  // other values as they are.
  std::string ReadDoc() const;
};

// The record of this API.
extern const Info SwaggerInfo;

// Registers SwaggerInfo under its instance name; called once by main before
// the router is built (fatal when called twice).
void RegisterSwagger();

}  // namespace docs
