/*
 * Wires the exchange of refresh tokens: a repository, service and controller on the given database
 * handle, and one POST route at /token/refresh. The tokenRouter is discarded after installation,
 * while the handler keeps the controller alive.
 */
#include "internal/controllers/token.hpp"

#include <memory>

#include "internal/repositories/token.hpp"
#include "internal/routers/router.hpp"
#include "internal/services/token.hpp"

namespace routers {
namespace {

// The refresh exchange; the refresh token in the body is the only credential.
struct tokenRouter {
  std::shared_ptr<mysql::DB> db;
  std::shared_ptr<repositories::TokenRepository> repository;
  std::shared_ptr<services::TokenService> service;
  std::shared_ptr<controllers::TokenController> controller;
  web::Engine* router;

  void SetTokenRouter(std::shared_ptr<mysql::DB> /*db*/, web::Engine& engine) const {
    web::RouterGroup group = engine.Group("/token");
    // The member is copied into a local so that the lambda can hold the shared pointer itself and
    // not depend on this object.
    auto handler = controller;
    group.POST("/refresh", {[handler](web::Context& c) { handler->Refresh(c); }});
  }
};

tokenRouter NewTokenRouter(std::shared_ptr<mysql::DB> db, web::Engine& router,
                           const Dependencies& deps) {
  tokenRouter r;
  r.db = db;
  // The key is the one the auth router gives its own token repository, so tokens signed after a
  // login and after a refresh verify under one key.
  r.repository = repositories::NewTokenRepository(db, deps.signing_key);
  r.service = services::NewTokenService(r.repository, deps.signing_key);
  r.controller = controllers::NewTokenController(r.service);
  r.router = &router;
  return r;
}

}  // namespace

void InitTokenRouter(std::shared_ptr<mysql::DB> db, web::Engine& router, const Dependencies& deps) {
  NewTokenRouter(db, router, deps).SetTokenRouter(db, router);
}

}  // namespace routers
