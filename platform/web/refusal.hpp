#pragma once
// Connections refused at the cap: answered 503 and closed, after reading what
// their clients sent, so that the answer arrives instead of a reset (a socket
// closed with input unread resets the connection, and the client may lose the
// answer with it).
#include <boost/asio/ip/tcp.hpp>

#include "platform/web/connections.hpp"

namespace web {

// On the socket's loop: answers 503, half-closes and reads what the client
// still sends (at most kRefusalReadLimit bytes for kRefusalLinger) before
// closing. With Shared::lingering_refusals connections being read from
// already, refuses at once instead (RefuseAtOnce).
void RefuseConnection(boost::asio::ip::tcp::socket socket, Shared& shared);

// Reads what has arrived on `fd` (bounded), sends the 503 if the socket takes it
// without waiting, and half-closes; the caller closes `fd`.
void RefuseAtOnce(int fd);

}  // namespace web
