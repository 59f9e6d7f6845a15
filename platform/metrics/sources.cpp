/*
 * Holds the process-wide metric cells in function-local statics, each built on first use, beside a
 * relaxed atomic draining flag that orders no other data.
 */
#include "platform/metrics/sources.hpp"

#include <atomic>

namespace metrics {
namespace {

std::atomic<bool> draining{false};

}  // namespace

ServerMetrics& Server() {
  static ServerMetrics server;
  return server;
}

PoolMetrics& Pool() {
  static PoolMetrics pool;
  return pool;
}

AuthMetrics& Auth() {
  static AuthMetrics auth;
  return auth;
}

void SetDraining(bool value) { draining.store(value, std::memory_order_relaxed); }
bool Draining() { return draining.load(std::memory_order_relaxed); }

}  // namespace metrics
