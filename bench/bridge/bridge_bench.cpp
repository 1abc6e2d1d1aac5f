// Round trips through the page bridge in a real web view, timed natively,
// against the floor: a bare echo handler on the same WebKit message channel.
//
// Each call's round trip is the gap between two consecutive arrivals at the
// native side while page script awaits one call after the other (answer back
// to the page, the page's next call, its arrival). With 100 in flight the
// batch is timed the same way, from one batch's first arrival to the next's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "lib/dispatch.hpp"
#include "web_harness.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<Clock::time_point> g_arrivals;

bool bench_dispatcher(shell::CommandCall& call) {
  g_arrivals.push_back(Clock::now());
  if (call.name == "bench_noop") {
    call.reply.resolve(nullptr);
    return true;
  }
  return velloran::dispatch_command(call);
}

gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  g_arrivals.push_back(Clock::now());
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

bridge_testing::WebHarness& web() {
  static bridge_testing::WebHarness* harness = [] {
    bridge_testing::g_inner_dispatcher = bench_dispatcher;
    auto* h = new bridge_testing::WebHarness("main");
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(h->view());
    webkit_user_content_manager_register_script_message_handler_with_reply(
        ucm, "velloran_echo", shell::gtk::bridge_world_name);
    g_signal_connect(ucm, "script-message-with-reply-received::velloran_echo", G_CALLBACK(on_echo),
                     nullptr);
    h->load_html("<!doctype html><p>bench</p>",
                 velloran::configured_site_origin().serialize() + "/bench.html");
    return h;
  }();
  return *harness;
}

struct Stats {
  double calls_per_s = 0, median_us = 0, p99_us = 0;
};

// Gaps between every `stride`-th arrival, as per-call (stride 1) or per-batch
// round trips.
Stats stats_of(std::size_t calls, std::size_t stride, double seconds) {
  std::vector<double> gaps;
  for (std::size_t i = stride; i < g_arrivals.size(); i += stride) {
    gaps.push_back(
        std::chrono::duration<double, std::micro>(g_arrivals[i] - g_arrivals[i - stride]).count());
  }
  std::sort(gaps.begin(), gaps.end());
  Stats s;
  s.calls_per_s = static_cast<double>(calls) / seconds;
  if (!gaps.empty()) {
    s.median_us = gaps[gaps.size() / 2];
    s.p99_us = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
  }
  return s;
}

Stats g_floor_sequential, g_floor_parallel;

// One page-side loop: `batches` rounds of `in_flight` concurrent calls.
void run_rounds(benchmark::State& state, const std::string& one_call, const char* world,
                std::size_t in_flight, Stats* floor, Stats* record) {
  const std::size_t batches = in_flight == 1 ? 2000 : 40;
  const std::string body = "for (let b = 0; b < " + std::to_string(batches) +
                           "; ++b) { const all = []; for (let i = 0; i < " +
                           std::to_string(in_flight) + "; ++i) all.push(" + one_call +
                           "); await Promise.all(all); } return 0;";
  for (auto _ : state) {
    g_arrivals.clear();
    g_arrivals.reserve(batches * in_flight + 1);
    const auto start = Clock::now();
    auto r = web().run(body, world);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!r.ok()) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    state.SetIterationTime(seconds);
    const Stats s = stats_of(batches * in_flight, in_flight, seconds);
    state.counters["calls_per_s"] = s.calls_per_s;
    state.counters[in_flight == 1 ? "median_us" : "batch_median_us"] = s.median_us;
    state.counters[in_flight == 1 ? "p99_us" : "batch_p99_us"] = s.p99_us;
    if (record) *record = s;
    if (floor && floor->median_us > 0) {
      state.counters["median_vs_floor"] = s.median_us / floor->median_us;
      state.counters["throughput_vs_floor"] = floor->calls_per_s / s.calls_per_s;
    }
  }
}

const char* k_echo = "window.webkit.messageHandlers.velloran_echo.postMessage('x')";
const char* k_noop = "window.__velloran.invoke('bench_noop')";
const char* k_env = "window.__velloran.invoke('get_env_var', {name: 'HOME'})";

void BM_FloorEchoSequential(benchmark::State& state) {
  run_rounds(state, k_echo, shell::gtk::bridge_world_name, 1, nullptr, &g_floor_sequential);
}
void BM_BridgeNoopSequential(benchmark::State& state) {
  run_rounds(state, k_noop, nullptr, 1, &g_floor_sequential, nullptr);
}
void BM_BridgeGetEnvVarSequential(benchmark::State& state) {
  run_rounds(state, k_env, nullptr, 1, &g_floor_sequential, nullptr);
}
void BM_FloorEcho100InFlight(benchmark::State& state) {
  run_rounds(state, k_echo, shell::gtk::bridge_world_name, 100, nullptr, &g_floor_parallel);
}
void BM_BridgeNoop100InFlight(benchmark::State& state) {
  run_rounds(state, k_noop, nullptr, 100, &g_floor_parallel, nullptr);
}

BENCHMARK(BM_FloorEchoSequential)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeNoopSequential)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeGetEnvVarSequential)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorEcho100InFlight)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeNoop100InFlight)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
