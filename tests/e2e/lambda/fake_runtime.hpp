#pragma once
// A stand-in for the AWS Lambda platform: an HTTP/1.1 server on an ephemeral
// loopback port speaking the Runtime API (next invocation as a long poll,
// response, error, init error). Events are queued by the test; the outcome the
// function posts for each of them is handed back.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fake {

struct Outcome {
  bool failed = false;     // posted to .../error rather than .../response
  std::string body;        // the posted JSON
  std::string error_type;  // header Lambda-Runtime-Function-Error-Type
};

class Runtime {
 public:
  // With `close_each`, every answer ends its connection (no keep-alive).
  explicit Runtime(bool close_each = false);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // "127.0.0.1:<port>", the value of AWS_LAMBDA_RUNTIME_API.
  std::string Address() const;
  // Waits until the function polls for its next invocation.
  bool WaitForPoll(std::chrono::milliseconds timeout);
  // Delivers `event` as the next invocation and waits for its outcome.
  std::optional<Outcome> Invoke(const std::string& event, const std::string& trace_id = "",
                                std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Closes the listener and every connection, as a platform that went away.
  void Stop();
  std::vector<std::string> InitErrors() const;

 private:
  struct Pending {
    std::string id, event, trace_id;
  };
  struct Impl;

  void Accept();
  void ServeConnection(int fd);

  std::unique_ptr<Impl> impl_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> queue_;
  std::map<std::string, Outcome> outcomes_;
  std::vector<std::string> init_errors_;
  std::vector<int> connections_;
  const bool close_each_;
  int polls_waiting_ = 0;
  int next_id_ = 0;
  bool stopping_ = false;
  std::thread acceptor_thread_;
  std::vector<std::thread> connection_threads_;
};

}  // namespace fake
