#pragma once
// One accepted connection of a server: its requests are read, served as tasks
// on the connection's loop and answered one after another.
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "platform/web/connections.hpp"

namespace web {

class Session {
 public:
  // A session for `socket` on `loop`, evictable from now on; Start runs it (on
  // the loop's thread).
  static std::shared_ptr<Session> Make(boost::asio::ip::tcp::socket socket, Shared& shared,
                                       Loop& loop);
  virtual ~Session() = default;

  // The rest run on the connection's loop.
  virtual void Start() = 0;
  // The listener needs room: an idle connection closes, one with an unfinished
  // request is answered 503 and closes at once; one being served stays.
  virtual void Evict() = 0;
  // The server stops: an idle connection, or one whose request is unfinished,
  // closes after a short linger; one being served after its current answer.
  virtual void BeginDrain() = 0;
};

}  // namespace web
