/*
 * Times the rest of the chain with the steady clock and turns the finished request into one
 * access-log entry. LogAccess formats that entry as JSON or as a text line, by the console's
 * current format, and is also the way in for requests that never reach the chain.
 */
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/console/console.hpp"
#include "platform/web/access_log.hpp"
#include "platform/web/client_address.hpp"
#include "platform/web/middleware.hpp"

namespace web {
namespace {

bool UseColor() {
  // Evaluated once, on the first text line. An unset TERM still allows colour; only "dumb" rules
  // it out on a terminal.
  static const bool color = [] {
    const char* term = std::getenv("TERM");
    return console::StdoutIsTerminal() && !(term && std::strcmp(term, "dumb") == 0);
  }();
  return color;
}

}  // namespace

Handler Logger() {
  return [](Context& c) {
    const auto start = std::chrono::steady_clock::now();
    c.Next();
    const auto latency = std::chrono::steady_clock::now() - start;

    AccessEntry entry;
    entry.end = std::time(nullptr);
    entry.latency_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(latency).count();
    entry.status = c.res.Status();
    entry.client_ip = ClaimedClientAddress(c.req);
    entry.method = c.req.method;
    entry.path = c.req.path;
    if (!c.req.raw_query.empty()) entry.path.append("?").append(c.req.raw_query);
    entry.errors = c.Errors();
    LogAccess(entry);
  };
}

void LogAccess(const AccessEntry& entry) {
  console::Raw(console::CurrentFormat() == console::Format::kJson
                   ? FormatAccessJson(entry)
                   : FormatAccessLine(entry, UseColor()));
}

}  // namespace web
