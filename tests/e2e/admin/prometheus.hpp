#pragma once
// A Prometheus server (Debian's `prometheus`) as a child process on loopback,
// scraping one target every second, queried through its HTTP API.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace admin_test {

class Prometheus {
 public:
  // Scrapes `target` ("127.0.0.1:9464") as job "quiz"; returns once it answers.
  explicit Prometheus(const std::string& target);
  ~Prometheus();
  Prometheus(const Prometheus&) = delete;
  Prometheus& operator=(const Prometheus&) = delete;

  // The value of an instant PromQL query with one result, nullopt when the
  // result is empty. Throws when the query fails.
  std::optional<double> Query(const std::string& promql) const;
  // Polls `promql` until it equals `expected` or `timeout` passes; returns the last value.
  std::optional<double> WaitFor(const std::string& promql, double expected, std::chrono::seconds timeout) const;
  std::string Log() const;

 private:
  std::string dir_;
  unsigned port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace admin_test
