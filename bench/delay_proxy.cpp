// A TCP proxy that delays every byte by a fixed time in each direction, to
// stand for a database on another host (no traffic shaping is available here).
// Usage: delay_proxy --listen PORT --to PORT [--delay-us 500] [--threads N]
// Forwarding keeps order per direction; a chunk read at time t is written at
// t + delay, so throughput is not limited by the delay, only latency.
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Each accepted client is paired with a new connection to the target port, and two Pipe objects
// carry the bytes, one per direction. A Pipe reads into its buffer, queues a copy with its due
// time, and writes the queue front to back, one chunk at a time. Each event loop has one thread
// and both directions of a connection live on the same loop, so a Pipe needs no lock. The delay is
// set from the arguments before any of those threads start and is only read afterwards.
std::chrono::microseconds delay{500};

// One direction: reads from `from`, queues chunks with their due time, writes
// them to `to` when due.
class Pipe : public std::enable_shared_from_this<Pipe> {
 public:
  // The timer takes the executor of the source socket, which ties it to the same loop as the
  // reads. Both sockets of a pair must belong to that loop.
  Pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to)
      : from_(std::move(from)), to_(std::move(to)), timer_(from_->get_executor()) {}

  // Must be called on an object held by a shared_ptr, since the handlers keep the Pipe alive
  // through shared_from_this. Once no read, wait or write is pending, the last reference goes and
  // the Pipe is destroyed.
  void Start() { Read(); }

 private:
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
  };

  // Keeps one read outstanding and starts the next after queueing, without waiting for the write.
  // Reading on while earlier chunks wait is what keeps the delay from limiting throughput.
  void Read() {
    from_->async_read_some(asio::buffer(buf_), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
      if (ec) return self->Finish();
      // The bytes are copied because the next read overwrites the buffer. The due time counts from
      // the arrival: with 500 us, chunks read at 0 and 100 us are due at 500 and 600 us, not at
      // 500 and 1000.
      self->queue_.push_back({Clock::now() + delay, std::string(self->buf_, n)});
      // A write chain is started only when this chunk is alone in the queue and none is running.
      // Otherwise the running chain reaches the chunk by itself; a second chain would put two
      // writes on the socket at once.
      if (self->queue_.size() == 1 && !self->writing_) self->WriteNext();
      self->Read();
    });
  }

  // Takes the front chunk through its wait and its write, then calls itself for the next. An empty
  // queue ends the chain, and if the source has closed by then, the end is passed on.
  void WriteNext() {
    if (queue_.empty()) {
      if (closed_) Shut();
      return;
    }
    writing_ = true;
    // A due time already past, as when the previous write took long, makes the wait end at once,
    // so a late chunk gets no further delay.
    timer_.expires_at(queue_.front().due);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code) {
      // The chunk stays in the queue until its write is complete, because the buffer points into
      // its string. Chunks added at the back of a deque meanwhile do not move it.
      asio::async_write(*self->to_, asio::buffer(self->queue_.front().bytes),
                        [self](boost::system::error_code ec, size_t) {
                          self->writing_ = false;
                          if (ec) return self->Finish();
                          self->queue_.pop_front();
                          self->WriteNext();
                        });
    });
  }

  // On the end of the source, chunks still queued are written first and WriteNext shuts the socket
  // after the last one. With nothing pending the shutdown happens here.
  void Finish() {
    closed_ = true;
    if (!writing_ && queue_.empty()) Shut();
  }

  // Closes only the sending side, so the peer sees the end of this direction while the opposite
  // Pipe can still deliver its answer. An error, such as a peer already gone, is ignored.
  void Shut() {
    boost::system::error_code ignored;
    to_->shutdown(tcp::socket::shutdown_send, ignored);
  }

  std::shared_ptr<tcp::socket> from_, to_;
  asio::steady_timer timer_;
  std::deque<Chunk> queue_;
  char buf_[64 * 1024];
  // True from the start of the wait for a chunk's due time to the end of its write, not just
  // during the write.
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  unsigned short listen = 0, to = 0;
  unsigned threads = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--listen") listen = static_cast<unsigned short>(std::stoi(argv[i + 1]));
    if (a == "--to") to = static_cast<unsigned short>(std::stoi(argv[i + 1]));
    if (a == "--delay-us") delay = std::chrono::microseconds(std::stoi(argv[i + 1]));
    if (a == "--threads") threads = static_cast<unsigned>(std::stoi(argv[i + 1]));
  }
  if (!listen || !to) {
    std::fprintf(stderr, "usage: delay_proxy --listen PORT --to PORT [--delay-us 500] [--threads N]\n");
    return 2;
  }
  std::vector<std::unique_ptr<asio::io_context>> loops;
  // The hint of 1 tells Asio that a single thread will run the loop, which is how the runners
  // below use it.
  for (unsigned i = 0; i < threads; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
  tcp::acceptor acceptor(*loops[0], tcp::endpoint(asio::ip::make_address("127.0.0.1"), listen));
  size_t next = 0;
  // Arms one accept at a time and is called again by its own handler, after a failure too. The
  // loop is picked when the accept is armed: with 4 loops, successive connections go to 0, 1, 2, 3
  // and then 0 again.
  std::function<void()> accept = [&] {
    asio::io_context& target = *loops[next++ % loops.size()];
    acceptor.async_accept(target, [&, &target = target](boost::system::error_code ec, tcp::socket s) {
      if (!ec) {
        auto client = std::make_shared<tcp::socket>(std::move(s));
        auto server = std::make_shared<tcp::socket>(target);
        boost::system::error_code cec;
        // A blocking connect on the accepting loop. If the target refuses, both sockets are
        // dropped, which closes the client's connection.
        server->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), to), cec);
        if (!cec) {
          // Turns off Nagle's algorithm on both sides, so that small packets are not held back and
          // the added latency stays close to the chosen delay.
          client->set_option(tcp::no_delay(true));
          server->set_option(tcp::no_delay(true));
          // The accept handler runs on the first loop, so the Pipes are started through a post to
          // the loop that owns the sockets. Each Pipe is kept alive by its own first read.
          asio::post(target, [client, server] {
            std::make_shared<Pipe>(client, server)->Start();
            std::make_shared<Pipe>(server, client)->Start();
          });
        }
      }
      accept();
    });
  };
  accept();
  std::printf("listening %u -> %u, delay %lld us each way\n", listen, to, static_cast<long long>(delay.count()));
  // The line is flushed so that a script reading it through a pipe sees at once that the port is
  // listening.
  std::fflush(stdout);
  std::vector<std::thread> runners;
  for (auto& l : loops) {
    runners.emplace_back([&ioc = *l] {
      // A loop without connections has no work, and its run would return at once; the guard keeps
      // it waiting for connections posted later.
      auto guard = asio::make_work_guard(ioc);
      ioc.run();
    });
  }
  for (auto& t : runners) t.join();
}
