#pragma once
// A TCP proxy on loopback in front of a database port that breaks connections
// on request: it drops the next chunk going one way and closes that connection
// (the statement never reached the server, or its answer never reached the
// client), or closes new connections before the server greets them.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace dbtest {

class CutProxy {
 public:
  enum class Way { kNone, kToServer, kToClient };

  explicit CutProxy(unsigned server_port);
  ~CutProxy();
  CutProxy(const CutProxy&) = delete;
  CutProxy& operator=(const CutProxy&) = delete;

  unsigned Port() const { return port_; }
  // The next chunk going `way` is dropped and its connection closed (once).
  void CutNext(Way way) { cut_.store(way); }
  // While on, new connections are accepted and closed at once (a proxy whose
  // node has died): their handshake breaks.
  void CloseNew(bool on) { close_new_.store(on); }
  // Connections cut so far.
  int Cuts() const { return cuts_.load(); }

 private:
  void AcceptLoop();
  void Pump(int client, int server);

  unsigned server_port_;
  unsigned port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<Way> cut_{Way::kNone};
  std::atomic<bool> close_new_{false};
  std::atomic<int> cuts_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> pumps_;
};

}  // namespace dbtest
