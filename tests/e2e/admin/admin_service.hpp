#pragma once
// The real binary with its admin listener on a port of the test's own, and
// reads of that listener: its paths and single series of GET /metrics.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/support.hpp"

namespace admin_test {

struct AdminService {
  unsigned port = support::FreePort();
  std::unique_ptr<support::Service> service;

  explicit AdminService(support::ServiceOptions options) {
    options.env["ADMIN_ADDR"] = "127.0.0.1:" + std::to_string(port);
    service = std::make_unique<support::Service>(std::move(options));
  }
  explicit AdminService(const std::string& db_name) : AdminService(support::Service::Defaults(db_name)) {}

  support::Response Get(const std::string& path) const { return support::Request("GET", path, {}, "", port); }

  // GET /metrics; throws unless it answers 200.
  std::string Scrape() const {
    const support::Response res = Get("/metrics");
    if (res.status != 200) throw std::runtime_error("GET /metrics: " + std::to_string(res.status) + " " + res.body);
    return res.body;
  }
  // One series now; throws when the exposition lacks it.
  double Metric(const std::string& series) const { return Value(Scrape(), series); }
  static double Value(const std::string& exposition, const std::string& series) {
    const std::optional<double> value = support::MetricValue(exposition, series);
    if (!value) throw std::runtime_error("no series " + series + " in:\n" + exposition);
    return *value;
  }
  // Scrapes until `series` equals `expected` or `timeout` passes; returns the last value.
  double WaitForMetric(const std::string& series, double expected,
                       std::chrono::seconds timeout = std::chrono::seconds(20)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    double value = Metric(series);
    while (value != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      value = Metric(series);
    }
    return value;
  }
};

}  // namespace admin_test
