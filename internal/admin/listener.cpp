#include "internal/admin/admin.hpp"

namespace admin {

core::Result<Listener> Start(web::EventLoops& loops, std::string_view address,
                             std::shared_ptr<mysql::DB> db, metrics::Registry& registry) {
  Listener listener;
  listener.engine =
      NewRouter(std::make_shared<DatabaseProbe>(std::move(db), kPingDeadline), registry);
  // Its own connections are no figures of the API: the server reports nowhere.
  // A few connections suffice for probes and scrapes; its descriptors are
  // counted apart from the API's, so neither listener can take the other's.
  web::ServerOptions options;
  options.max_connections = kMaxConnections;
  options.lingering_refusals = kLingeringRefusals;
  options.eviction_slack = kEvictionSlack;
  auto server = web::Server::Start(loops, address, *listener.engine, options);
  if (!server) return std::unexpected(std::move(server.error()));
  listener.server = std::move(*server);
  return listener;
}

}  // namespace admin
