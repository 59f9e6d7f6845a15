#pragma once
// The HTTP engine: a route table with groups and per-route handler chains,
// global middleware that also runs for requests without a route, trailing-slash
// redirects answered before any middleware, and "404 page not found" otherwise.
// Transport-independent: drivers (the HTTP server, the Lambda adapter) call Serve.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/context.hpp"

namespace web {

class Engine;

class RouterGroup {
 public:
  RouterGroup(Engine& engine, std::string prefix, HandlerChain handlers)
      : engine_(&engine), prefix_(std::move(prefix)), handlers_(std::move(handlers)) {}

  RouterGroup Group(std::string_view relative, HandlerChain handlers = {}) const;
  void Handle(std::string_view method, std::string_view relative, HandlerChain handlers) const;
  void GET(std::string_view relative, HandlerChain handlers) const {
    Handle("GET", relative, std::move(handlers));
  }
  void POST(std::string_view relative, HandlerChain handlers) const {
    Handle("POST", relative, std::move(handlers));
  }
  void PUT(std::string_view relative, HandlerChain handlers) const {
    Handle("PUT", relative, std::move(handlers));
  }

 private:
  Engine* engine_;
  std::string prefix_;
  HandlerChain handlers_;
};

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Appends global middleware (runs for every request that reaches the middleware).
  void Use(Handler middleware);
  RouterGroup Group(std::string_view prefix, HandlerChain handlers = {});
  // Installs a route: exact segments, ":name" for one segment, "*name" for the rest.
  void Handle(std::string_view method, std::string_view path, HandlerChain handlers);
  void GET(std::string_view path, HandlerChain handlers) {
    Handle("GET", path, std::move(handlers));
  }
  void POST(std::string_view path, HandlerChain handlers) {
    Handle("POST", path, std::move(handlers));
  }
  void PUT(std::string_view path, HandlerChain handlers) {
    Handle("PUT", path, std::move(handlers));
  }

  // Serves one request; safe to call from many threads once routes are installed.
  Response Serve(Request& request) const;

 private:
  friend class RouterGroup;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
