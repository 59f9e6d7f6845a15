// Engine answer -> proxy result (REST API, payload format 1.0).
#include <boost/json.hpp>
#include <cstdint>
#include <vector>

#include "platform/lambda/adapter.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/base64.hpp"
#include "platform/text/utf8.hpp"

namespace lambda {
namespace {

namespace json = boost::json;

constexpr std::string_view kDefaultContentType = "text/plain; charset=utf8";

// Media types whose bodies API Gateway passes as text.
bool IsTextual(std::string_view content_type, std::string_view content_encoding) {
  if (text::EqualFold(text::Trim(content_encoding), "gzip")) return false;
  std::string_view media = text::Trim(content_type.substr(0, content_type.find(';')));
  if (media.size() > 5 && text::EqualFold(media.substr(0, 5), "text/")) return true;
  for (std::string_view textual :
       {"image/svg+xml", "application/xml", "application/json", "application/javascript"}) {
    if (text::EqualFold(media, textual)) return true;
  }
  return false;
}

struct HeaderGroup {
  std::string name;  // as first written
  std::vector<std::string> values;
};

// Groups the head's entries by name, ignoring letter case, in order of first appearance.
std::vector<HeaderGroup> GroupHeaders(const web::Headers& headers) {
  std::vector<HeaderGroup> groups;
  for (const web::Headers::Entry& entry : headers.All()) {
    HeaderGroup* group = nullptr;
    for (HeaderGroup& g : groups) {
      if (text::EqualFold(g.name, entry.name)) group = &g;
    }
    if (!group) group = &groups.emplace_back(HeaderGroup{entry.name, {}});
    group->values.push_back(entry.value);
  }
  return groups;
}

}  // namespace

std::string ResultFromResponse(const web::Response& response) {
  // The head as the client would have received it: as of the commit, or as it
  // stands when the chain ended without writing anything.
  const bool committed = response.Committed();
  const web::Headers& head = committed ? response.CommittedHeaders() : response.Header();
  const int status = committed ? response.CommittedStatus() : response.Status();

  std::vector<HeaderGroup> groups = GroupHeaders(head);
  if (!head.Has("Content-Type")) {
    groups.push_back(HeaderGroup{"Content-Type", {std::string(kDefaultContentType)}});
  }

  json::object headers, multi_headers;
  std::string_view content_type, content_encoding;
  for (const HeaderGroup& group : groups) {
    if (text::EqualFold(group.name, "Content-Type")) content_type = group.values.front();
    if (text::EqualFold(group.name, "Content-Encoding")) content_encoding = group.values.front();
    std::string name = text::ValidUtf8(group.name);
    if (group.values.size() == 1) {
      headers[name] = text::ValidUtf8(group.values.front());
    } else {
      json::array values;
      for (const std::string& v : group.values) values.emplace_back(text::ValidUtf8(v));
      multi_headers[name] = std::move(values);
    }
  }

  json::object result;
  result["statusCode"] = status;
  result["headers"] = std::move(headers);
  result["multiValueHeaders"] = std::move(multi_headers);
  if (IsTextual(content_type, content_encoding)) {
    result["body"] = text::ValidUtf8(response.Body());
  } else {
    result["body"] = text::EncodeBase64(response.Body(), text::kBase64Standard);
    result["isBase64Encoded"] = true;
  }
  return json::serialize(result);
}

}  // namespace lambda
