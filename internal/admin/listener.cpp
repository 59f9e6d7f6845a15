#include <atomic>
#include <future>
#include <thread>

#include "internal/admin/admin.hpp"
#include "platform/console/console.hpp"
#include "platform/web/server.hpp"

namespace admin {

core::Result<void> Start(std::string_view address, std::shared_ptr<mysql::DB> db) {
  // Never destroyed: the serving thread is never joined and may outlive static destruction.
  const web::Engine* engine = NewRouter(std::make_shared<DatabaseProbe>(std::move(db), kPingDeadline)).release();

  auto opened = std::make_shared<std::promise<core::Result<void>>>();
  std::future<core::Result<void>> outcome = opened->get_future();
  std::thread([address = std::string(address), engine, opened] {
    web::ServerOptions options;
    options.loops = 2;
    options.report_connections = false;  // the connection figures are the API's
    std::atomic<bool> listening{false};
    options.on_listening = [&](unsigned short) {
      listening = true;
      opened->set_value({});
    };
    core::Error failure = web::ListenAndServe(address, *engine, options);
    if (!listening) return opened->set_value(core::Fail(failure.message));
    console::Fatal("admin listener: " + failure.message);
  }).detach();
  return outcome.get();
}

}  // namespace admin
