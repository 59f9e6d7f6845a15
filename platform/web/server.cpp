// A server on the shared event loops: its listener, its connections' state per
// loop, and the drain. Beast and Asio stay inside platform/web's sources.
#include "platform/web/server.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/metrics/registry.hpp"
#include "platform/web/connections.hpp"
#include "platform/web/limits.hpp"
#include "platform/web/listener.hpp"
#include "platform/web/loops_impl.hpp"
#include "platform/web/session.hpp"

namespace web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Refused connections being read from, the listener's spare descriptor, and
// connections admitted while the ones closed for them are still closing.
size_t OwnReserve(const ServerOptions& options) {
  return options.lingering_refusals + 1 + options.eviction_slack;
}

}  // namespace

struct Server::Impl {
  Impl(EventLoops::Impl& event_loops, ServerOptions server_options)
      : loops(event_loops), options(server_options), acceptor(*event_loops.contexts.front()) {
    for (auto& context : event_loops.contexts) states.push_back(std::make_unique<Loop>(*context));
  }

  std::vector<Loop*> States() const {
    std::vector<Loop*> out;
    for (const auto& state : states) out.push_back(state.get());
    return out;
  }

  EventLoops::Impl& loops;
  const ServerOptions options;
  std::vector<std::unique_ptr<Loop>> states;  // one per event loop
  tcp::acceptor acceptor;
  unsigned short port = 0;
  metrics::ServerMetrics unreported;  // where an unreported server counts
  std::optional<Shared> shared;
  std::optional<Listener> listener;
  std::once_flag stopping;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

core::Result<std::unique_ptr<Server>> Server::Start(EventLoops& loops, std::string_view address,
                                                    const Engine& engine, ServerOptions options) {
  auto impl = std::make_unique<Impl>(loops.impl(), options);
  if (auto failure = OpenListener(impl->acceptor, address)) return core::Fail(*failure);
  boost::system::error_code ec;
  impl->port = impl->acceptor.local_endpoint(ec).port();

  // Connections get what the descriptor limit leaves after what is open now
  // (loops, listener, standard streams), the reserve and the server's own.
  const size_t limit = RaiseDescriptorLimit();
  const size_t taken = OpenDescriptors() + options.descriptor_reserve + OwnReserve(options);
  size_t max_connections = limit > taken + kMinConnections ? limit - taken : kMinConnections;
  if (options.max_connections > 0)
    max_connections = std::min(max_connections, options.max_connections);
  impl->shared.emplace(engine, options.header_limit, options.body_limit, options.log_refused,
                       max_connections, options.deadlines, options.lingering_refusals,
                       options.eviction_slack,
                       options.metrics ? *options.metrics : impl->unreported, options.budget);
  if (options.budget)
    for (const auto& state : impl->states) options.budget->Register(state->budget_shard);
  impl->listener.emplace(impl->States(), impl->acceptor, *impl->shared);
  asio::post(*loops.impl().contexts.front(), [listener = &*impl->listener] { listener->Accept(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() {
  Stop();
  WaitUntilDrained(std::chrono::milliseconds::max());
  // What the loops still hold of this server (the listener's cancelled
  // operations, the drain's steps) runs before it goes.
  impl_->loops.RunOnEach([](asio::io_context&) {});
  if (impl_->options.budget)
    for (const auto& state : impl_->states) impl_->options.budget->Unregister(state->budget_shard);
}

unsigned short Server::Port() const { return impl_->port; }

size_t Server::DescriptorBudget() const {
  return impl_->shared->max_connections + OwnReserve(impl_->options);
}

size_t Server::RequestsInFlight() const { return impl_->shared->serving.load(); }

void Server::Stop() {
  std::call_once(impl_->stopping, [this] {
    Impl& s = *impl_;
    s.shared->metrics.draining = true;
    asio::post(s.states.front()->ioc, [listener = &*s.listener] { listener->Stop(); });
    for (const auto& state : s.states) {
      asio::post(state->ioc, [&l = *state] {
        l.draining = true;
        for (Session* session : l.sessions) session->BeginDrain();
      });
    }
    std::lock_guard lock(s.shared->mu);
    s.shared->draining = true;
    s.shared->changed.notify_all();
  });
}

bool Server::WaitUntilDrained(std::chrono::milliseconds grace) {
  Shared& shared = *impl_->shared;
  std::unique_lock lock(shared.mu);
  const auto drained = [&] { return shared.draining && shared.live == 0; };
  if (grace == std::chrono::milliseconds::max()) {
    shared.changed.wait(lock, drained);
    return true;
  }
  return shared.changed.wait_for(lock, grace, drained);
}

}  // namespace web
