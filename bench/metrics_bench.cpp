// The request metrics middleware's cost per request: the router serving a
// parameterised route that answers 401 at once, without and with
// web::Metrics, at 1 and 16 threads (all threads on the same series, the
// worst case for the shared atomic cells).
//   build/release/bench/metrics_bench
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/metrics/registry.hpp"
#include "platform/web/engine.hpp"
#include "platform/web/middleware.hpp"

namespace {

std::unique_ptr<web::Engine> NewEngine(bool with_metrics) {
  static metrics::Registry registry;
  auto engine = std::make_unique<web::Engine>();
  if (with_metrics) engine->Use(web::Metrics(registry.requests));
  engine->GET("/program/:id", {[](web::Context& c) { c.JSON(401, R"({"error":"unauthorized"})"); }});
  return engine;
}

void Serve(benchmark::State& state, const web::Engine& engine) {
  web::Request request;
  request.method = "GET";
  request.SetTarget("/program/137c1683-2ad6-4201-b256-253828b61c49");
  for (auto _ : state) {
    web::Response response = engine.Serve(request);
    benchmark::DoNotOptimize(response);
  }
}

void BM_RouterWithoutMetrics(benchmark::State& state) {
  static const auto engine = NewEngine(false);
  Serve(state, *engine);
}

void BM_RouterWithMetrics(benchmark::State& state) {
  static const auto engine = NewEngine(true);
  Serve(state, *engine);
}

BENCHMARK(BM_RouterWithoutMetrics)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_RouterWithMetrics)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
