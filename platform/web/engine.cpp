/*
 * Routes a request to a handler chain and runs it. Installing a route splits its path at the
 * slashes and grows a tree of nodes, one tree per method, whose nodes point at entries of the
 * route list. Serve walks that tree: a hit runs the route's chain, a miss that would hit with the
 * trailing slash added or removed becomes a redirect, and the rest runs the global middleware over
 * a preset 404. Serve takes no lock, so routes and middleware must be installed before the first
 * request.
 */
#include "platform/web/engine.hpp"

#include <deque>
#include <stdexcept>
#include <utility>

#include "platform/text/html.hpp"
#include "platform/text/percent.hpp"
#include "platform/web/panic.hpp"
#include "platform/web/paths.hpp"

namespace web {
namespace {

using Params = std::vector<std::pair<std::string_view, std::string>>;

HandlerChain Combine(const HandlerChain& first, HandlerChain second) {
  HandlerChain out;
  out.reserve(first.size() + second.size());
  out.insert(out.end(), first.begin(), first.end());
  for (auto& h : second) out.push_back(std::move(h));
  return out;
}

// An installed route: its handler chain and the path it was installed with.
struct Route {
  HandlerChain chain;
  std::string path;
};

// One node per path segment: static children, then one ":param" child, then a
// "*rest" catch-all, tried in that order.
struct Node {
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> statics;
  std::unique_ptr<Node> param;
  std::string param_name;
  std::string catch_all_name;
  const Route* catch_all = nullptr;
  const Route* route = nullptr;

  Node* Static(std::string_view segment) const {
    for (const auto& [name, child] : statics) {
      if (name == segment) return child.get();
    }
    return nullptr;
  }
};

// Matches `rest`, the path after a '/', below `node`; fills `params` on success.
const Route* Match(const Node& node, std::string_view rest, Params& params) {
  // A trailing slash yields an empty last segment: "/a/" is the segments "a" and "", which makes
  // it a different route from "/a".
  size_t slash = rest.find('/');
  std::string_view segment = rest.substr(0, slash);
  const bool last = slash == std::string_view::npos;
  std::string_view remaining = last ? std::string_view() : rest.substr(slash + 1);

  // A static child that leads nowhere does not end the search. With routes "/a/b" and "/:x/c", the
  // path "/a/c" enters "a", finds no "c" there, and then falls through to the parameter with x =
  // "a".
  if (const Node* child = node.Static(segment)) {
    if (last) {
      if (child->route) return child->route;
    } else if (const Route* found = Match(*child, remaining, params)) {
      return found;
    }
  }
  if (node.param && !segment.empty()) {
    const Node& child = *node.param;
    const Route* found = nullptr;
    size_t mark = params.size();
    params.emplace_back(node.param_name, std::string(segment));
    found = last ? child.route : Match(child, remaining, params);
    if (found) return found;
    // Drops the value this attempt added, so that a failed branch leaves no trace in the final
    // parameters.
    params.resize(mark);
  }
  // The rest may be empty: "/swagger/" gives "/". The path "/swagger" does not match here, because
  // its walk ends on the static child.
  if (node.catch_all) {
    // The value keeps the slash in front of the rest: "/swagger/*any" on
    // "/swagger/index.html" gives "/index.html".
    std::string value = "/";
    value.append(rest);
    params.emplace_back(node.catch_all_name, std::move(value));
    return node.catch_all;
  }
  return nullptr;
}

const Route* MatchPath(const Node& root, std::string_view path, Params& params) {
  if (path.empty() || path.front() != '/') return nullptr;
  return Match(root, path.substr(1), params);
}

std::string_view StatusText(int code) {
  return code == 301 ? "Moved Permanently" : "Temporary Redirect";
}

// Redirects to the same path with the trailing slash fixed, keeping the query.
void Redirect(const Request& req, Response& res, std::string_view fixed_path) {
  // A 307 makes the client repeat the method and body; after a 301 a client may turn a POST into a
  // GET.
  const int code = req.method == "GET" ? 301 : 307;
  std::string location = CleanPath(text::EscapeRedirectPath(fixed_path));
  // Puts the final slash back when the cleaned path has lost it; otherwise the redirect would
  // point at the path that was just requested.
  if (fixed_path.size() > 1 && fixed_path.back() == '/' && location.back() != '/')
    location.push_back('/');
  // Looks for '?' in the target instead of testing raw_query, so "/a/?" keeps its bare question
  // mark and becomes "/a?".
  if (req.target.find('?') != std::string::npos) location.append("?").append(req.raw_query);
  res.Header().Set("Location", text::EscapeNonAscii(location));
  if (req.method == "GET" || req.method == "HEAD")
    res.Header().Set("Content-Type", "text/html; charset=utf-8");
  res.SetStatus(code);
  res.WriteHeaderNow();
  if (req.method == "GET") {
    std::string body = "<a href=\"";
    body.append(text::HtmlEscape(location))
        .append("\">")
        .append(StatusText(code))
        .append("</a>.\n\n");
    res.Write(body);
  }
}

// Runs a chain; an exception that no middleware caught still ends in a 500.
void RunChain(Context& c) {
  try {
    c.Next();
  } catch (...) {
    ReportPanic(CurrentExceptionText());
    // After a commit the status can no longer change, so the chain is just stopped and what has
    // been written stands.
    if (!c.res.Committed()) c.AbortWithStatus(500);
    c.Abort();
  }
}

}  // namespace

struct Engine::Impl {
  HandlerChain global;
  std::deque<Route> routes;  // stable addresses for the nodes
  // Roots are held by pointer, so references to them stay valid when this vector grows.
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> trees;

  Node& Tree(std::string_view method) {
    for (auto& [name, root] : trees) {
      if (name == method) return *root;
    }
    trees.emplace_back(std::string(method), std::make_unique<Node>());
    return *trees.back().second;
  }

  const Node* FindTree(std::string_view method) const {
    for (const auto& [name, root] : trees) {
      if (name == method) return root.get();
    }
    return nullptr;
  }

  void AddRoute(std::string_view method, const std::string& path, HandlerChain chain) {
    if (path.empty() || path.front() != '/')
      throw std::invalid_argument("route path must begin with '/': " + path);
    Node* node = &Tree(method);
    std::string_view rest = std::string_view(path).substr(1);
    // One round consumes one segment and goes down one node, creating it if needed. For
    // "/users/:id" the first round makes the static child "users" and the second its parameter
    // child, which then receives the route after the loop.
    while (true) {
      size_t slash = rest.find('/');
      std::string_view segment = rest.substr(0, slash);
      const bool last = slash == std::string_view::npos;
      if (!segment.empty() && segment.front() == '*') {
        if (!last || segment.size() < 2)
          throw std::invalid_argument("catch-all must end the route: " + path);
        if (node->catch_all) throw std::invalid_argument("duplicate route: " + path);
        routes.push_back({std::move(chain), path});
        node->catch_all_name = std::string(segment.substr(1));
        node->catch_all = &routes.back();
        return;
      }
      Node* next;
      if (!segment.empty() && segment.front() == ':') {
        std::string_view name = segment.substr(1);
        if (name.empty()) throw std::invalid_argument("parameter without a name: " + path);
        // A node has room for one parameter child and one name, so "/a/:id" and "/a/:name/b"
        // cannot both be installed: the stored name would be wrong for one of them.
        if (node->param && node->param_name != name) {
          throw std::invalid_argument("conflicting parameter names in route: " + path);
        }
        if (!node->param) {
          node->param = std::make_unique<Node>();
          node->param_name = std::string(name);
        }
        next = node->param.get();
      } else {
        next = node->Static(segment);
        if (!next) {
          node->statics.emplace_back(std::string(segment), std::make_unique<Node>());
          next = node->statics.back().second.get();
        }
      }
      node = next;
      if (last) break;
      rest.remove_prefix(slash + 1);
    }
    if (node->route) throw std::invalid_argument("duplicate route: " + path);
    routes.push_back({std::move(chain), path});
    node->route = &routes.back();
  }
};

RouterGroup RouterGroup::Group(std::string_view relative, HandlerChain handlers) const {
  return RouterGroup(*engine_, JoinPaths(prefix_, relative),
                     Combine(handlers_, std::move(handlers)));
}

void RouterGroup::Handle(std::string_view method, std::string_view relative,
                         HandlerChain handlers) const {
  engine_->impl_->AddRoute(method, JoinPaths(prefix_, relative),
                           Combine(handlers_, std::move(handlers)));
}

Engine::Engine() : impl_(std::make_unique<Impl>()) {}
Engine::~Engine() = default;

// Chains are copied when a group or route is made, so middleware added here reaches just those
// made afterwards from the engine. The chain for unmatched requests reads the list as it stands.
void Engine::Use(Handler middleware) { impl_->global.push_back(std::move(middleware)); }

RouterGroup Engine::Group(std::string_view prefix, HandlerChain handlers) {
  return RouterGroup(*this, JoinPaths("/", prefix), Combine(impl_->global, std::move(handlers)));
}

void Engine::Handle(std::string_view method, std::string_view path, HandlerChain handlers) {
  impl_->AddRoute(method, JoinPaths("/", path), Combine(impl_->global, std::move(handlers)));
}

Response Engine::Serve(Request& request) const {
  Response response;
  Context c(request, response);
  if (const Node* tree = impl_->FindTree(request.method)) {
    Params params;
    if (const Route* route = MatchPath(*tree, request.path, params)) {
      c.Reset(&route->chain, std::move(params), route->path);
      RunChain(c);
      // Commits the answer of a handler that set a status but wrote nothing; does nothing if the
      // head is already committed.
      response.WriteHeaderNow();
      return response;
    }
    const std::string& path = request.path;
    if (request.method != "CONNECT" && path != "/" && !path.empty()) {
      std::string fixed = path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
      params.clear();
      if (MatchPath(*tree, fixed, params)) {
        Redirect(request, response, fixed);
        return response;
      }
    }
  }
  // No route: the global middleware still runs, then "404 page not found"
  // unless a middleware answered or chose another status.
  response.SetStatus(404);
  c.Reset(&impl_->global, {});
  RunChain(c);
  if (!response.Committed()) {
    if (response.Status() == 404) {
      response.Header().Set("Content-Type", "text/plain");
      response.Write("404 page not found");
    } else {
      response.WriteHeaderNow();
    }
  }
  return response;
}

}  // namespace web
