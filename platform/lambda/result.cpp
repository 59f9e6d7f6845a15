// Engine answer -> proxy result (REST API, payload format 1.0).
#include <strings.h>

#include <boost/json.hpp>
#include <cstdint>
#include <vector>

#include "platform/lambda/adapter.hpp"
#include "platform/lambda/base64.hpp"

namespace lambda {
namespace {

namespace json = boost::json;

constexpr std::string_view kDefaultContentType = "text/plain; charset=utf8";

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Media types whose bodies API Gateway passes as text.
bool IsTextual(std::string_view content_type, std::string_view content_encoding) {
  if (IEquals(Trim(content_encoding), "gzip")) return false;
  std::string_view media = Trim(content_type.substr(0, content_type.find(';')));
  if (media.size() > 5 && IEquals(media.substr(0, 5), "text/")) return true;
  for (std::string_view textual :
       {"image/svg+xml", "application/xml", "application/json", "application/javascript"}) {
    if (IEquals(media, textual)) return true;
  }
  return false;
}

// Length of the valid UTF-8 sequence at the start of `s`, 0 when it is not one.
size_t Utf8SequenceLength(std::string_view s) {
  auto at = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  auto continuation = [&](size_t i) { return i < s.size() && (at(i) & 0xC0) == 0x80; };
  uint8_t c = at(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return continuation(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (c == 0xE0 && at(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && at(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (c == 0xF0 && at(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && at(1) > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// JSON text must be UTF-8: each byte that starts no valid sequence becomes U+FFFD.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    size_t n = Utf8SequenceLength(s);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = 1;
    } else {
      out.append(s.data(), n);
    }
    s.remove_prefix(n);
  }
  return out;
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
      if (IEquals(g.name, entry.name)) group = &g;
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
    if (IEquals(group.name, "Content-Type")) content_type = group.values.front();
    if (IEquals(group.name, "Content-Encoding")) content_encoding = group.values.front();
    std::string name = ValidUtf8(group.name);
    if (group.values.size() == 1) {
      headers[name] = ValidUtf8(group.values.front());
    } else {
      json::array values;
      for (const std::string& v : group.values) values.emplace_back(ValidUtf8(v));
      multi_headers[name] = std::move(values);
    }
  }

  json::object result;
  result["statusCode"] = status;
  result["headers"] = std::move(headers);
  result["multiValueHeaders"] = std::move(multi_headers);
  if (IsTextual(content_type, content_encoding)) {
    result["body"] = ValidUtf8(response.Body());
  } else {
    result["body"] = Base64Encode(response.Body());
    result["isBase64Encoded"] = true;
  }
  return json::serialize(result);
}

}  // namespace lambda
