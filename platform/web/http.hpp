#pragma once
// Transport-independent request and response of the web engine.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/ascii.hpp"

namespace web {

// Ordered header list. Lookups ignore letter case; names are stored as given.
class Headers {
 public:
  struct Entry {
    std::string name;
    std::string value;
  };

  // First value under `name`, or empty text.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string_view> Values(std::string_view name) const;
  // Replaces every value under `name` with `value`.
  void Set(std::string_view name, std::string_view value);
  // Replaces every value under `name` with `values` (stored in that order).
  void SetValues(std::string_view name, const std::vector<std::string>& values);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // Makes room for `count` entries in all (a request's fields are added in one go).
  void Reserve(size_t count) { entries_.reserve(count); }
  const std::vector<Entry>& All() const { return entries_; }
  bool Empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

// ASCII comparison without regard to letter case (header names, tokens).
using text::EqualFold;

// "content-type" -> "Content-Type" (the canonical MIME header form).
std::string CanonicalHeaderKey(std::string_view name);

// Whether an answer with this status may carry a body (not 1xx, 204, 304).
inline bool BodyAllowed(int status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

class MemoryBudget;

struct Request {
  std::string method;
  std::string target;     // path and query as received, e.g. "/program?q=a%20b"
  std::string path;       // percent-decoded path, used for routing
  std::string raw_query;  // query without '?', still encoded
  Headers headers;
  std::string body;
  std::string host;         // Host header value
  std::string remote_addr;  // peer address without port
  // Where answers being built take the room they need; null: no bound.
  MemoryBudget* budget = nullptr;

  // Sets target, path and raw_query from a request target (origin form
  // "/p?q", absolute form "http://host/p?q" or "*"). Returns false when the
  // target is not a valid request URI (bad form or a bad percent escape); the
  // fields then still hold the undecoded text. (A proxy event's path follows
  // other rules: lambda::ParseEventPath.)
  bool SetTarget(std::string_view request_target);
};

class Response {
 public:
  // Status that will be (or was) written; 200 until set.
  int Status() const { return status_; }
  // Sets the status; ignored once the head is committed.
  void SetStatus(int code) {
    if (!committed_) status_ = code;
  }
  // Headers still to be written; changes after the commit are not sent.
  Headers& Header() { return headers_; }
  const Headers& Header() const { return headers_; }

  // Commits status and headers as they are now (once).
  void WriteHeaderNow();
  // Commits the head if needed and appends to the body.
  void Write(std::string_view data);
  // The same, taking over `data` without a copy when nothing was written yet.
  void WriteMoved(std::string data);
  // Commits the head if needed and makes `bytes` the whole body. They are not
  // copied, so they must outlive every answer (embedded files, texts held by
  // the engine's handlers).
  void WriteStatic(std::string_view bytes);

  bool Committed() const { return committed_; }
  // Status and headers as of the commit (what a driver sends).
  int CommittedStatus() const { return committed_status_; }
  const Headers& CommittedHeaders() const { return committed_headers_; }
  std::string_view Body() const { return static_ ? static_body_ : std::string_view(body_); }
  // The body as owned text (a static body is copied first).
  std::string& MutableBody();

 private:
  int status_ = 200;
  Headers headers_;
  bool committed_ = false;
  int committed_status_ = 0;
  Headers committed_headers_;
  std::string body_;
  std::string_view static_body_;  // the body when static_
  bool static_ = false;
};

}  // namespace web
