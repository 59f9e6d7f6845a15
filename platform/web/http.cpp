/*
 * Implements the header list, the parsing of a request target and the commit of a response.
 * Headers are a plain vector searched from the front, so repeated names and their order survive. A
 * response is frozen at its first write: WriteHeaderNow copies status and headers once, and the
 * write methods call it before they touch the body.
 */
#include "platform/web/http.hpp"

#include <algorithm>

#include "platform/text/percent.hpp"

namespace web {
namespace {

bool SameName(std::string_view a, std::string_view b) { return text::EqualFold(a, b); }

}  // namespace

// The view points into the stored entry and goes stale when the list changes. A missing header and
// an empty value look alike here; Has tells them apart.
std::string_view Headers::Get(std::string_view name) const {
  for (const auto& e : entries_) {
    if (SameName(e.name, name)) return e.value;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return SameName(e.name, name); });
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& e : entries_) {
    if (SameName(e.name, name)) out.push_back(e.value);
  }
  return out;
}

void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  entries_.push_back({std::string(name), std::string(value)});
}

void Headers::SetValues(std::string_view name, const std::vector<std::string>& values) {
  Del(name);
  for (const auto& v : values) entries_.push_back({std::string(name), v});
}

void Headers::Add(std::string_view name, std::string_view value) {
  entries_.push_back({std::string(name), std::string(value)});
}

void Headers::Del(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return SameName(e.name, name); });
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  // A name with characters outside the token set is returned unchanged.
  if (!std::all_of(out.begin(), out.end(), text::IsTokenChar)) {
    return out;
  }
  bool upper = true;
  for (char& ch : out) {
    ch = upper ? text::UpperAscii(ch) : text::LowerAscii(ch);
    upper = ch == '-';
  }
  return out;
}

bool Request::SetTarget(std::string_view request_target) {
  target.assign(request_target);
  std::string_view rest = request_target;
  bool valid = true;
  if (rest == "*") {
    path = "*";
    raw_query.clear();
    return true;
  }
  if (!rest.empty() && rest.front() != '/') {
    // Absolute form: drop "scheme://authority".
    size_t scheme = rest.find("://");
    if (scheme == std::string_view::npos || scheme == 0) {
      valid = false;
    } else {
      rest.remove_prefix(scheme + 3);
      size_t slash = rest.find_first_of("/?");
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
  } else if (rest.empty()) {
    valid = false;
  }
  // Splits before decoding, so an escaped "%3F" stays part of the path instead of starting a
  // query.
  size_t q = rest.find('?');
  std::string_view raw_path = rest.substr(0, q);
  raw_query.assign(q == std::string_view::npos ? std::string_view() : rest.substr(q + 1));
  auto decoded = text::DecodePercent(raw_path, text::Plus::kLiteral);
  if (!decoded) {
    path.assign(raw_path);
    return false;
  }
  path = std::move(*decoded);
  if (path.empty() && valid) path = "/";
  return valid;
}

void Response::WriteHeaderNow() {
  if (committed_) return;
  committed_ = true;
  committed_status_ = status_;
  committed_headers_ = headers_;
}

void Response::Write(std::string_view data) {
  WriteHeaderNow();
  MutableBody().append(data);
}

void Response::WriteMoved(std::string data) {
  WriteHeaderNow();
  // Taking over the string would discard earlier text or a static body, so it is done just when
  // there is neither.
  if (!static_ && body_.empty())
    body_ = std::move(data);
  else
    MutableBody().append(data);
}

void Response::WriteStatic(std::string_view bytes) {
  WriteHeaderNow();
  body_.clear();
  static_body_ = bytes;
  static_ = true;
}

std::string& Response::MutableBody() {
  // A static body is a view of bytes owned elsewhere, so it is copied into body_ before a caller
  // can append to it or change it.
  if (static_) {
    body_.assign(static_body_);
    static_body_ = {};
    static_ = false;
  }
  return body_;
}

}  // namespace web
