// Start-up cost of the context and the per-request costs of its lookups.
#include <benchmark/benchmark.h>

#include "context/app_context.hpp"

namespace {

using namespace velloran;

void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build_app_context());
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

// One SipHash-1-3 pass, one displacement fetch, one comparison; no allocation.
void BM_AssetLookup(benchmark::State& state) {
  const auto map = embedded_file_map();
  for (auto _ : state) benchmark::DoNotOptimize(map.find("/index.html"));
}
BENCHMARK(BM_AssetLookup);

void BM_GetAssetDecode(benchmark::State& state) {
  const auto table = make_embedded_asset_table();
  for (auto _ : state) benchmark::DoNotOptimize(table->get_asset("/main.js"));
}
BENCHMARK(BM_GetAssetDecode)->Unit(benchmark::kMicrosecond);

void BM_AdmitsPluginCommand(benchmark::State& state) {
  const AppContext c = build_app_context();
  const shell::Caller caller{"main", "main", shell::CallOrigin::Remote, "http://site.example/a"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.access_authority->admits("plugin:event|listen", caller));
  }
}
BENCHMARK(BM_AdmitsPluginCommand);

// A refused caller walks every grant of its key.
void BM_AdmitsRefused(benchmark::State& state) {
  const AppContext c = build_app_context();
  const shell::Caller caller{"main", "main", shell::CallOrigin::Remote, "ftp://site.example/a"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.access_authority->admits("plugin:event|listen", caller));
  }
}
BENCHMARK(BM_AdmitsRefused);

}  // namespace

BENCHMARK_MAIN();
