#pragma once
// Per-request context handed along a handler chain.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/web/http.hpp"

namespace web {

class Context;
using Handler = std::function<void(Context&)>;
using HandlerChain = std::vector<Handler>;

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// Kind of a recorded error: the access log prints only the private ones; a
// failed body binding is recorded as a bind error.
enum class ErrorType { Private, Bind };

class Context {
 public:
  Context(Request& request, Response& response) : req(request), res(response) {}

  Request& req;
  Response& res;

  // Runs the remaining handlers of the chain (middleware call it to wrap them).
  void Next();
  // Stops the chain: handlers after the current one do not run.
  void Abort() { index_ = kAborted; }
  bool IsAborted() const { return index_ >= kAborted; }
  // Abort, set the status and commit the head now (empty body).
  void AbortWithStatus(int code);

  // Path parameter (":id" or "*any"), empty when absent.
  std::string_view Param(std::string_view name) const;
  // First value of a query parameter; nullopt when absent.
  std::optional<std::string> GetQuery(std::string_view key) const;
  // First value of a query parameter, or `fallback` when absent.
  std::string DefaultQuery(std::string_view key, std::string_view fallback) const;
  std::string_view GetHeader(std::string_view name) const { return req.headers.Get(name); }

  // Request-scoped values ("token", "sub").
  void Set(std::string key, std::string value);
  std::optional<std::string_view> Get(std::string_view key) const;

  // Writes status, Content-Type "application/json; charset=utf-8" and the JSON body.
  // The text is taken over and sent as it is, without a copy.
  void JSON(int code, std::string json_body);
  // Writes status, the given Content-Type and body.
  void Data(int code, std::string_view content_type, std::string_view body);
  // The same for bytes that outlive every answer (embedded files): they are
  // sent from where they are, not copied.
  void StaticData(int code, std::string_view content_type, std::string_view bytes);
  // Sets the status without writing anything.
  void Status(int code) { res.SetStatus(code); }

  // Records an error text (private ones appear in the access log).
  void Error(std::string text, ErrorType type = ErrorType::Private) {
    (type == ErrorType::Private ? errors_ : bind_errors_).push_back(std::move(text));
  }
  const std::vector<std::string>& Errors(ErrorType type = ErrorType::Private) const {
    return type == ErrorType::Private ? errors_ : bind_errors_;
  }

  // The matched route as installed ("/program/:id"); empty when no route matched.
  std::string_view RoutePath() const { return route_path_; }

  // Engine internals; `route_path` outlives the request.
  void Reset(const HandlerChain* chain,
             std::vector<std::pair<std::string_view, std::string>> params,
             std::string_view route_path = {});

 private:
  // Sets status and Content-Type; false when the status allows no body (the
  // head is then committed).
  bool BeginBody(int code, std::string_view content_type);
  static constexpr size_t kAborted = static_cast<size_t>(1) << 30;
  const HandlerChain* chain_ = nullptr;
  std::string_view route_path_;
  size_t index_ = 0;
  std::vector<std::pair<std::string_view, std::string>> params_;
  std::vector<std::pair<std::string, std::string>> values_;
  std::vector<std::string> errors_;
  std::vector<std::string> bind_errors_;
};

}  // namespace web
