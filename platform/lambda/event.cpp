// Proxy event (REST API, payload format 1.0) -> engine request.
#include <algorithm>
#include <boost/json.hpp>
#include <vector>

#include "platform/lambda/adapter.hpp"
#include "platform/lambda/target.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/base64.hpp"

namespace lambda {
namespace {

namespace json = boost::json;

// Builds the error of the type readers below, naming the offending member: a numeric path gives
// "invalid event: path is not a string".
std::unexpected<core::Error> Invalid(std::string_view member, std::string_view expected) {
  return core::Fail("invalid event: " + std::string(member) + " is not " + std::string(expected));
}

// Members absent or null read as their empty value, as the platform leaves out
// or nulls what a request does not have.
core::Result<std::string> ReadString(const json::object& object, std::string_view key,
                                     std::string_view member) {
  const json::value* v = object.if_contains(key);
  if (!v || v->is_null()) return std::string();
  if (!v->is_string()) return Invalid(member, "a string");
  return std::string(v->get_string());
}

// The returned pointer refers into `object` and is valid only as long as that lives. nullptr means
// absent or null, which callers must test separately from the error.
core::Result<const json::object*> ReadObject(const json::object& object, std::string_view key,
                                             std::string_view member) {
  const json::value* v = object.if_contains(key);
  if (!v || v->is_null()) return nullptr;
  if (!v->is_object()) return Invalid(member, "an object");
  return &v->get_object();
}

core::Result<bool> ReadBool(const json::object& object, std::string_view key) {
  const json::value* v = object.if_contains(key);
  if (!v || v->is_null()) return false;
  if (!v->is_bool()) return Invalid(key, "a boolean");
  return v->get_bool();
}

// One map member with its values. ReadMap with multi = false stores exactly one value, an empty
// string for null, whereas multi = true may leave the list empty, for null or [].
struct Entry {
  std::string name;
  std::vector<std::string> values;
};

// {"name": "value", ...} (multi = false) or {"name": ["v1", "v2"], ...}.
core::Result<std::vector<Entry>> ReadMap(const json::object& event, std::string_view key,
                                         bool multi) {
  core::Result<const json::object*> object = ReadObject(event, key, key);
  if (!object) return std::unexpected(object.error());
  std::vector<Entry> entries;
  if (!*object) return entries;
  for (const json::key_value_pair& member : **object) {
    std::string where = std::string(key) + "." + std::string(member.key());
    Entry entry{std::string(member.key()), {}};
    const json::value& v = member.value();
    if (!multi) {
      if (v.is_string()) {
        entry.values.emplace_back(v.get_string());
      } else if (v.is_null()) {
        entry.values.emplace_back();
      } else {
        return Invalid(where, "a string");
      }
    } else if (v.is_array()) {
      for (const json::value& item : v.get_array()) {
        if (item.is_null()) {
          entry.values.emplace_back();
        } else if (item.is_string()) {
          entry.values.emplace_back(item.get_string());
        } else {
          return Invalid(where, "a list of strings");
        }
      }
    } else if (!v.is_null()) {
      return Invalid(where, "a list of strings");
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Parses the whole text as one JSON document and hands out its top-level object. The write call
// reports bad syntax and text after the document, finish a document that ends too early. In the
// latter case `used` is the whole length, so a lone "{" fails at byte 1.
core::Result<json::object> ParseEvent(std::string_view text) {
  json::stream_parser parser;
  boost::system::error_code ec;
  size_t used = parser.write(text.data(), text.size(), ec);
  if (!ec) parser.finish(ec);
  if (ec) {
    return core::Fail("invalid event: " + ec.message() + " at byte " + std::to_string(used));
  }
  json::value value = parser.release();
  if (!value.is_object()) return core::Fail("invalid event: not a JSON object");
  return std::move(value.get_object());
}

// True for empty text as well, so RequestFromEvent puts GET in place of an empty method before it
// asks.
bool IsValidMethod(std::string_view method) {
  return std::all_of(method.begin(), method.end(), text::IsTokenChar);
}

}  // namespace

// Works in two stages: the members are read and type-checked before anything is built, then path,
// body, method, query and headers are handled in that order. The first failure ends the call, so
// an event with both a malformed path escape and an undecodable body reports the path.
core::Result<web::Request> RequestFromEvent(std::string_view event_json,
                                            std::string_view trace_id) {
  core::Result<json::object> event = ParseEvent(event_json);
  if (!event) return std::unexpected(event.error());

  auto method = ReadString(*event, "httpMethod", "httpMethod");
  auto path_text = ReadString(*event, "path", "path");
  auto body = ReadString(*event, "body", "body");
  auto base64 = ReadBool(*event, "isBase64Encoded");
  auto single_query = ReadMap(*event, "queryStringParameters", false);
  auto multi_query = ReadMap(*event, "multiValueQueryStringParameters", true);
  auto single_headers = ReadMap(*event, "headers", false);
  auto multi_headers = ReadMap(*event, "multiValueHeaders", true);
  auto context = ReadObject(*event, "requestContext", "requestContext");
  if (!method) return std::unexpected(method.error());
  if (!path_text) return std::unexpected(path_text.error());
  if (!body) return std::unexpected(body.error());
  if (!base64) return std::unexpected(base64.error());
  if (!single_query) return std::unexpected(single_query.error());
  if (!multi_query) return std::unexpected(multi_query.error());
  if (!single_headers) return std::unexpected(single_headers.error());
  if (!multi_headers) return std::unexpected(multi_headers.error());
  if (!context) return std::unexpected(context.error());

  std::string request_id, stage, source_ip;
  if (*context) {
    auto id = ReadString(**context, "requestId", "requestContext.requestId");
    auto st = ReadString(**context, "stage", "requestContext.stage");
    auto identity = ReadObject(**context, "identity", "requestContext.identity");
    if (!id) return std::unexpected(id.error());
    if (!st) return std::unexpected(st.error());
    if (!identity) return std::unexpected(identity.error());
    request_id = std::move(*id);
    stage = std::move(*st);
    if (*identity) {
      auto ip = ReadString(**identity, "sourceIp", "requestContext.identity.sourceIp");
      if (!ip) return std::unexpected(ip.error());
      source_ip = std::move(*ip);
    }
  }

  core::Result<EventPath> path = ParseEventPath(path_text->empty() ? "/" : *path_text);
  if (!path) return core::Fail("parsing path: " + path.error().message);

  web::Request request;
  if (*base64) {
    core::Result<std::string> decoded = text::DecodeBase64(*body, text::kBase64Standard);
    if (!decoded) return core::Fail("decoding base64 body: " + decoded.error().message);
    request.body = std::move(*decoded);
  } else {
    request.body = std::move(*body);
  }
  request.method = method->empty() ? "GET" : std::move(*method);
  if (!IsValidMethod(request.method)) {
    return core::Fail("creating request: invalid method \"" + request.method + "\"");
  }

  // Each source replaces the values of a key given by the one before instead of adding to them. A
  // path ending in ?x=1, a single x of 2 and a multi x of 3 and 4 give x=3&x=4; keys found in just
  // one source are kept. An empty multi list drops the key, since EncodeQuery writes nothing for
  // it.
  QueryValues query = ParseQuery(path->raw_query);
  for (Entry& entry : *single_query) query[entry.name] = std::move(entry.values);
  for (Entry& entry : *multi_query) query[entry.name] = std::move(entry.values);
  request.raw_query = EncodeQuery(query);
  request.path = std::move(path->path);
  // The target keeps the path's original escapes but carries the merged query: /a%20b?z=1 with an
  // added a of 2 becomes /a%20b?a=2&z=1, while request.path is "/a b".
  request.target = path->raw_path;
  if (!request.raw_query.empty()) request.target += "?" + request.raw_query;

  for (const Entry& entry : *single_headers) {
    // Taking front() relies on ReadMap storing one value for each entry of a single-value map.
    request.headers.Set(web::CanonicalHeaderKey(entry.name), entry.values.front());
  }
  // The header list compares names without regard to case, so a name given in
  // both maps ends up once, with the values of the multi-value map.
  for (const Entry& entry : *multi_headers) {
    // Deleting first also means that an empty or null list removes the value set from the
    // single-value map.
    request.headers.Del(entry.name);
    for (const std::string& value : entry.values) request.headers.Add(entry.name, value);
  }
  // Counts the bytes after base64 decoding, and leaves a length given by the event as it is.
  if (!request.headers.Has("Content-Length") && !request.body.empty()) {
    request.headers.Set("Content-Length", std::to_string(request.body.size()));
  }
  // These come after the event's own headers so that the invocation's values replace any sent
  // under the same names.
  request.headers.Set("X-Request-Id", request_id);
  request.headers.Set("X-Stage", stage);
  request.headers.Set("X-Amzn-Trace-Id", trace_id);
  // Reads the merged headers, so it has to follow both loops above.
  request.host = std::string(request.headers.Get("Host"));
  request.remote_addr = std::move(source_ip);
  return request;
}

// Returns an error just for an event that cannot become a request; the engine does not run then.
// Whatever status the engine answers is a success here, and an exception from it passes through to
// the caller.
core::Result<std::string> HandleEvent(const web::Engine& engine, std::string_view event_json,
                                      std::string_view trace_id) {
  core::Result<web::Request> request = RequestFromEvent(event_json, trace_id);
  if (!request) return std::unexpected(request.error());
  web::Response response = engine.Serve(*request);
  return ResultFromResponse(response);
}

}  // namespace lambda
