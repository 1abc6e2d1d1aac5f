// What one call at the bridge's bounds holds the main loop for: reading its
// envelope (the checks on the text, then the parse and the tree's release),
// and writing the largest `rgba` answer. A call past a bound is refused by
// the checks alone. No display.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "bridge/envelope.hpp"
#include "bridge/large_calls.hpp"
#include "image/image.hpp"
#include "shell/command.hpp"

namespace {

using shell::k_max_argument_values;
using shell::k_max_call_bytes;

void read_each_time(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto read = shell::gtk::read_call_envelope(text);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// One string as long as the bound allows.
void BM_ReadLongestString(benchmark::State& state) {
  const std::string head = R"({"name":")";
  read_each_time(state, R"({"c":"get_env_var","a":)" + head +
                            std::string(k_max_call_bytes - head.size() - 2, 'x') + R"("}})");
}

// As many numbers as the bound allows.
void BM_ReadMostNumbers(benchmark::State& state) {
  std::string text = R"({"c":"find_port","a":{"v":[0)";
  for (std::size_t i = 1; i + 2 < k_max_argument_values; ++i) text += ",0";
  read_each_time(state, text + "]}}");
}

// As many small objects as the bound allows, the dearest values.
void BM_ReadMostObjects(benchmark::State& state) {
  std::string text = R"({"c":"find_port","a":{"v":[{"k":0})";
  for (std::size_t i = 1; i + 2 < k_max_argument_values / 2; ++i) text += R"(,{"k":0})";
  read_each_time(state, text + "]}}");
}

// The largest calls still read on the main loop: a string, numbers, small
// objects, each just under the size read beside it.
std::string just_under_large(std::string text, const std::string& value, const std::string& tail) {
  while (text.size() + value.size() + tail.size() < shell::gtk::k_large_call_bytes) text += value;
  return text + tail;
}

void BM_ReadLargestStringOnTheLoop(benchmark::State& state) {
  read_each_time(state, just_under_large(R"({"c":"get_env_var","a":{"name":")", "x", R"("}})"));
}

void BM_ReadMostNumbersOnTheLoop(benchmark::State& state) {
  read_each_time(state, just_under_large(R"({"c":"find_port","a":{"v":[0)", ",0", "]}}"));
}

void BM_ReadMostObjectsOnTheLoop(benchmark::State& state) {
  read_each_time(state,
                 just_under_large(R"({"c":"find_port","a":{"v":[{"k":0})", R"(,{"k":0})", "]}}"));
}

// Past the bounds: refused by the checks on the text.
void BM_RefuseFarTooDeep(benchmark::State& state) {
  read_each_time(state, R"({"c":"find_port","a":)" + std::string(1000000, '[') +
                            std::string(1000000, ']') + "}");
}

// The envelopes pages send most, read once each: a call without arguments,
// one with a few, one with a few bytes, and a call of another shape (its
// members in another order), which is parsed whole.
void BM_ReadSmallCall(benchmark::State& state) {
  static const std::pair<const char*, const char*> k_calls[] = {
      {"no arguments", R"({"c":"bench_noop","a":{}})"},
      {"a few arguments", R"({"c":"get_env_var","a":{"name":"HOME"}})"},
      {"a few bytes", R"({"c":"plugin:image|from_bytes","b":"iVBORw0KGgoAAAANSUhEUgAAAAE="})"},
      {"another shape", R"({"a":{"name":"HOME"},"c":"get_env_var"})"},
  };
  const auto& [label, text] = k_calls[state.range(0)];
  state.SetLabel(label);
  for (auto _ : state) {
    auto read = shell::gtk::read_call_envelope(text);
    benchmark::DoNotOptimize(read);
  }
}

// The largest `rgba` answer.
struct NullSink : shell::ReplySink {
  void settle(std::uint64_t, bool, std::string json) override {
    benchmark::DoNotOptimize(json.data());
  }
};

void BM_WriteLargestRgbaAnswer(benchmark::State& state) {
  const std::vector<std::uint8_t> rgba(shell::k_max_rgba_answer_pixels * 4, 255);
  auto sink = std::make_shared<NullSink>();
  for (auto _ : state) shell::Reply(sink, 1).resolve_byte_list(rgba);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rgba.size()));
}

BENCHMARK(BM_ReadLongestString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMostNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMostObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLargestStringOnTheLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMostNumbersOnTheLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMostObjectsOnTheLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseFarTooDeep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSmallCall)->DenseRange(0, 3);
BENCHMARK(BM_WriteLargestRgbaAnswer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
