/*
 * Runs a request's handler chain and gives its handlers parameters, request-scoped values and ways
 * to answer. Reset installs the chain, and one index, shared by nested Next calls and Abort,
 * decides which handler runs next. The body writers go through BeginBody, so status and content
 * type are set before any bytes are written.
 */
#include "platform/web/context.hpp"

#include "platform/text/percent.hpp"

namespace web {

void Context::Next() {
  if (chain_ == nullptr) return;
  while (index_ < chain_->size()) {
    // The index advances before the call, so a handler may call Next itself: with three handlers,
    // the first one's Next runs the other two, leaves the index at 3, and this outer loop ends.
    // Abort ends every nested loop alike by raising the index past the chain's size.
    const Handler& handler = (*chain_)[index_++];
    handler(*this);
  }
}

void Context::AbortWithStatus(int code) {
  res.SetStatus(code);
  res.WriteHeaderNow();
  Abort();
}

std::string_view Context::Param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return {};
}

std::optional<std::string> Context::GetQuery(std::string_view key) const {
  return text::FindQueryValue(req.raw_query, key, text::QueryRule::kEngine);
}

std::string Context::DefaultQuery(std::string_view key, std::string_view fallback) const {
  auto value = GetQuery(key);
  return value ? std::move(*value) : std::string(fallback);
}

void Context::Set(std::string key, std::string value) {
  for (auto& entry : values_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  values_.emplace_back(std::move(key), std::move(value));
}

std::optional<std::string_view> Context::Get(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    // The view points into values_, so a later Set can invalidate it.
    if (k == key) return std::string_view(v);
  }
  return std::nullopt;
}

void Context::JSON(int code, std::string json_body) {
  if (BeginBody(code, kJsonContentType)) res.WriteMoved(std::move(json_body));
}

void Context::Data(int code, std::string_view content_type, std::string_view body) {
  if (BeginBody(code, content_type)) res.Write(body);
}

void Context::StaticData(int code, std::string_view content_type, std::string_view bytes) {
  if (BeginBody(code, content_type)) res.WriteStatic(bytes);
}

bool Context::BeginBody(int code, std::string_view content_type) {
  res.SetStatus(code);
  // An explicitly set Content-Type wins; after the commit nothing changes the head.
  if (!res.Header().Has("Content-Type")) res.Header().Set("Content-Type", content_type);
  if (BodyAllowed(code)) return true;
  // The caller skips its write on false, so the head is committed here.
  res.WriteHeaderNow();
  return false;
}

void Context::Reset(const HandlerChain* chain,
                    std::vector<std::pair<std::string_view, std::string>> params,
                    std::string_view route_path) {
  chain_ = chain;
  route_path_ = route_path;
  index_ = 0;
  params_ = std::move(params);
}

}  // namespace web
