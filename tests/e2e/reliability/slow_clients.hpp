#pragma once
// Many connections that each send part of a request and then a little more
// now and then, never finishing it, as a client holding a service's
// connections would. Connections the service closes are opened again, up to
// 200 a second (a flood of new connections is another attack).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace reliability {

class SlowClients {
 public:
  // `count` connections to 127.0.0.1:port, each sent `opening` and then `unit`
  // every `gap`, from a thread of its own. Returns once all were opened.
  SlowClients(size_t count, unsigned port, std::string opening, std::string unit,
              std::chrono::milliseconds gap);
  ~SlowClients();
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  // Connections the service closed (or answered) that were opened again.
  size_t Reopened() const { return reopened_; }
  // Connections open now.
  size_t Open() const { return open_; }

 private:
  static constexpr size_t kReopenedPerPass = 20;  // a pass every 100 ms

  int Connect() const;
  // Closes and reopens the connections the service has closed or answered.
  void Reopen();
  void Run(std::chrono::milliseconds gap);

  unsigned port_;
  std::string opening_, unit_;
  std::vector<int> fds_;  // -1: could not be opened again yet
  std::atomic<size_t> reopened_{0}, open_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace reliability
