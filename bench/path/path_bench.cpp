// `plugin:path|resolve` by the number of entries: the time per entry stays
// flat (the complexity row reports O(N)), so a long list costs its length.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shell/path_text.hpp"

namespace {

// Relative entries with a ".." now and then, after the current folder.
void resolve_relative(benchmark::State& state) {
  std::vector<std::string> parts;
  for (std::int64_t i = 0; i < state.range(0); ++i) parts.push_back(i % 8 == 7 ? ".." : "part");
  for (auto _ : state) {
    auto out = shell::resolve_paths("/home/user/work", parts);
    benchmark::DoNotOptimize(out);
  }
  state.SetComplexityN(state.range(0));
}

// Every entry absolute: each starts over, so only the last one counts.
void resolve_absolute(benchmark::State& state) {
  std::vector<std::string> parts(static_cast<std::size_t>(state.range(0)), "/abs/entry");
  for (auto _ : state) {
    auto out = shell::resolve_paths("/home/user/work", parts);
    benchmark::DoNotOptimize(out);
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(resolve_relative)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN);
BENCHMARK(resolve_absolute)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
