#pragma once
// Opening a connection: Connector/C's options from the connection string's
// deadlines and TLS mode, and the connect itself.
#include <mysql.h>

#include <memory>
#include <optional>

#include "platform/mysql/connection.hpp"

namespace mysql::detail {

// The deadlines as Connector/C counts them: whole seconds, rounded up.
Timeouts AsConnectorCounts(const Timeouts& timeouts);

// Waits on the socket of `handle` as Connector/C's wait status asks; returns the
// readiness to continue the call with. Connector/C gives no deadline to the
// waits of its TLS reads and writes: a wait without one gets the read or write
// deadline of `limits`, and its expiry fails the call as Connector/C's own does
// (and sets `*expired`).
int WaitFor(MYSQL* handle, int status, std::unique_ptr<fiber::Watch>& watch,
            const Timeouts& limits, bool* expired = nullptr);

// Connects `handle` (fresh from mysql_init) to the server of `config`. Nothing
// when connected; otherwise the failure, the handle still to be closed.
std::optional<Failure> Connect(MYSQL* handle, const Config& config, const Timeouts& timeouts,
                               const Tls& tls);

}  // namespace mysql::detail
