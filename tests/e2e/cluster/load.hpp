#pragma once
// Writing and reading clients through nginx that record every request, so a
// test can tell afterwards what was acknowledged, what failed and how long
// anything waited.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace cluster {

using Clock = std::chrono::steady_clock;

struct Op {
  enum Kind { kPost, kPut, kGet } kind;
  std::string id;      // the program (for a POST: the id answered, empty when it failed)
  std::string family;  // the writer's program family (ProgramVersion::Numbered)
  int version = 0;
  Clock::time_point start, end;
  int status = 0;  // 0: no answer within the patience
  std::string body;

  bool Ok() const { return status == 200; }
  std::chrono::milliseconds Latency() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
  }
};

// Each writer creates programs of its own and puts new versions of them in
// turn; each reader fetches programs of `read_ids`. Every POST of every Load
// has a family of its own ("l<load>w<writer>p<i>").
class Load {
 public:
  Load(std::string token, std::vector<std::string> read_ids, int writers, int readers);
  ~Load();
  void Stop();  // ends and joins the clients
  // Every request of every client, in each client's order (valid after Stop).
  std::vector<Op> Ops() const;

 private:
  void Write(int k);
  void Read(int k);

  int number_;
  std::string token_;
  std::vector<std::string> read_ids_;
  std::atomic<bool> stop_{false};
  std::vector<std::vector<Op>> logs_;
  std::vector<std::thread> threads_;
};

}  // namespace cluster
