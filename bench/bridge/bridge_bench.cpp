// Round trips through the page bridge in a real web view, timed natively,
// against the floor: a bare echo handler on the same WebKit message channel.
//
// Each call's round trip is the gap between two consecutive arrivals at the
// native side while page script awaits one call after the other (answer back
// to the page, the page's next call, its arrival). With 100 in flight the
// batch is timed the same way, from one batch's first arrival to the next's.
// Ratios are the bridge's median over the floor's, from blocks run in turn.
//
// The relay row is the least a bridge whose handler only the bridge's world
// can reach may take: page script hands each call to that world in a DOM
// event, the world posts it to the echo and hands the reply back the same way.
// The batch relay row is the least such a bridge takes when the calls of one
// task travel together: each call written as JSON text with a promise of its
// own, one event and one message for the task, and each answer read back
// from the reply.
//
// The large answer rows time one answer of so many bytes of text from the
// call to its value in page script: made at once natively (the bridge's own
// share), and printed by run_command (what a page waits for).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/dispatch.hpp"
#include "web_harness.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<Clock::time_point> g_arrivals;
// What the page reported with bench_done, once a large answer reached it.
std::optional<nlohmann::json> g_done;

bool bench_dispatcher(shell::CommandCall& call) {
  g_arrivals.push_back(Clock::now());
  if (call.name == "bench_noop") {
    call.reply.resolve(nullptr);
    return true;
  }
  const auto* args = std::get_if<nlohmann::json>(&call.args);
  if (call.name == "bench_text" && args) {
    call.reply.resolve(std::string(args->value("bytes", std::size_t{0}), 'x'));
    return true;
  }
  if (call.name == "bench_done" && args) {
    g_done = *args;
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

void install_relay(bridge_testing::WebHarness& h) {
  auto world = h.run(
      "document.addEventListener('bench-relay-call', (e) => {"
      "  window.webkit.messageHandlers.velloran_echo.postMessage(e.detail).then((r) =>"
      "    document.dispatchEvent(new CustomEvent('bench-relay-answer', {detail: r})));"
      "}, true); return 0;",
      shell::gtk::bridge_world_name);
  auto page = h.run(
      "const open = new Map(); let next = 0;"
      "document.addEventListener('bench-relay-answer', (e) => {"
      "  const done = open.get(e.detail); open.delete(e.detail); if (done) done();"
      "}, true);"
      "window.benchRelay = () => new Promise((resolve) => {"
      "  const id = String(++next); open.set(id, resolve);"
      "  document.dispatchEvent(new CustomEvent('bench-relay-call', {detail: id}));"
      "});"
      // The batch relay: the calls of one task in one event, one message and
      // one reply, "id:json" lines each way.
      "const waiting = new Map(); let nextBatch = 0; let lines = [];"
      "document.addEventListener('bench-batch-answer', (e) => {"
      "  for (const line of e.detail.split('\\n')) {"
      "    const sep = line.indexOf(':'); const id = Number(line.slice(0, sep));"
      "    const done = waiting.get(id); waiting.delete(id); done(JSON.parse(line.slice(sep + 1)));"
      "  }"
      "}, true);"
      "window.benchBatch = (cmd, args) => new Promise((resolve) => {"
      "  const id = ++nextBatch; waiting.set(id, resolve);"
      "  if (!lines.length) queueMicrotask(() => { const text = lines.join('\\n'); lines = [];"
      "    document.dispatchEvent(new CustomEvent('bench-batch-call', {detail: text})); });"
      "  lines.push(id + ':' + JSON.stringify({c: cmd, a: args === undefined ? {} : args}));"
      "}); return 0;");
  auto batch_world = h.run(
      "document.addEventListener('bench-batch-call', (e) => {"
      "  window.webkit.messageHandlers.velloran_echo.postMessage(e.detail).then((r) => {"
      "    const out = [];"
      "    for (const line of r.split('\\n')) out.push(line.slice(0, line.indexOf(':')) + ':null');"
      "    document.dispatchEvent(new CustomEvent('bench-batch-answer', {detail: "
      "out.join('\\n')}));"
      "  });"
      "}, true); return 0;",
      shell::gtk::bridge_world_name);
  if (!world.ok() || !page.ok() || !batch_world.ok()) std::abort();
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
    install_relay(*h);
    return h;
  }();
  return *harness;
}

// Gaps between every `stride`-th arrival: per-call (stride 1) or per-batch
// round trips of the block just run.
void collect_gaps(std::size_t stride, std::vector<double>& into) {
  for (std::size_t i = stride; i < g_arrivals.size(); i += stride) {
    into.push_back(
        std::chrono::duration<double, std::micro>(g_arrivals[i] - g_arrivals[i - stride]).count());
  }
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// One block on the page: `batches` rounds of `in_flight` concurrent calls.
bool run_block(benchmark::State& state, const std::string& one_call, const char* world,
               std::size_t batches, std::size_t in_flight, std::vector<double>& gaps) {
  const std::string body = "for (let b = 0; b < " + std::to_string(batches) +
                           "; ++b) { const all = []; for (let i = 0; i < " +
                           std::to_string(in_flight) + "; ++i) all.push(" + one_call +
                           "); await Promise.all(all); } return 0;";
  g_arrivals.clear();
  g_arrivals.reserve(batches * in_flight + 1);
  auto r = web().run(body, world);
  if (!r.ok()) {
    state.SkipWithError(r.error().message.c_str());
    return false;
  }
  // Every call of a batch arrives on its own, but for the batch relay's one
  // message.
  collect_gaps(std::max<std::size_t>(1, g_arrivals.size() / batches), gaps);
  return true;
}

const char* k_echo = "window.webkit.messageHandlers.velloran_echo.postMessage('x')";
const char* k_noop = "window.__velloran.invoke('bench_noop')";
const char* k_env = "window.__velloran.invoke('get_env_var', {name: 'HOME'})";
const char* k_relay = "window.benchRelay()";
const char* k_batch_relay = "window.benchBatch('bench_noop')";

// The bridge and the floor take turns in short blocks, so a machine that
// speeds up or slows down during the run moves both alike; the ratios compare
// the medians of all their round trips.
void compare(benchmark::State& state, std::size_t in_flight,
             const std::vector<std::pair<const char*, const char*>>& bridge_calls) {
  const std::size_t batches = in_flight == 1 ? 250 : 10;
  constexpr int rounds = 8;
  for (auto _ : state) {
    std::vector<double> floor;
    std::vector<std::vector<double>> bridge(bridge_calls.size());
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
      if (!run_block(state, k_echo, shell::gtk::bridge_world_name, batches, in_flight, floor)) {
        return;
      }
      for (std::size_t i = 0; i < bridge_calls.size(); ++i) {
        if (!run_block(state, bridge_calls[i].second, nullptr, batches, in_flight, bridge[i])) {
          return;
        }
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    const double floor_median = median(floor);
    state.counters[in_flight == 1 ? "floor_us" : "floor_batch_us"] = floor_median;
    for (std::size_t i = 0; i < bridge_calls.size(); ++i) {
      const double m = median(bridge[i]);
      const std::string name = bridge_calls[i].first;
      state.counters[name + (in_flight == 1 ? "_us" : "_batch_us")] = m;
      state.counters[name + "_vs_floor"] = m / floor_median;
    }
  }
}

void BM_OneCallAtATime(benchmark::State& state) {
  compare(state, 1, {{"relay", k_relay}, {"noop", k_noop}, {"get_env_var", k_env}});
}
void BM_HundredInFlight(benchmark::State& state) {
  compare(state, 100, {{"relay", k_relay}, {"batch_relay", k_batch_relay}, {"noop", k_noop}});
}

// A call far past a bound, then an ordinary call: how long the refusal takes
// to come back, and how long the next call then takes (the bridge tests only
// check that both are answered).
void BM_CallAfterARefusal(benchmark::State& state) {
  static const std::pair<const char*, const char*> k_refused[] = {
      {"10000 deep", "invoke('find_port', {v: deep(10000)})"},
      {"5000000 values", "invoke('find_port', {v: new Array(5000000).fill(0)})"},
      {"100 MB", "invoke('get_env_var', {name: 'x'.repeat(100000000)})"},
      // Text the page's JSON writer never makes, swapped in on its way out.
      {"1000000 deep, raw",
       "raw('{\"c\":\"find_port\",\"a\":' + '['.repeat(1000000) + "
       "']'.repeat(1000000) + '}')"},
  };
  const auto& [label, call] = k_refused[state.range(0)];
  state.SetLabel(label);
  for (auto _ : state) {
    auto r = web().run(
        "function deep(n) { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; }"
        "const invoke = window.__velloran.invoke;"
        "function raw(text) {"
        "  const mark = 'swap-this-envelope', join = Array.prototype.join;"
        "  Array.prototype.join = function (sep) {"
        "    const lines = join.call(this, sep);"
        "    if (lines.indexOf(mark) < 0) return lines;"
        "    Array.prototype.join = join;"
        "    return lines.slice(0, lines.indexOf(':') + 1) + text;"
        "  };"
        "  return invoke('get_env_var', {name: mark});"
        "}"
        "const start = performance.now();"
        "try { await " +
        std::string(call) +
        "; } catch (e) {}"
        "const refused = performance.now();"
        "await invoke('get_env_var', {name: 'HOME'});"
        "return [refused - start, performance.now() - refused];");
    if (!r.ok()) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    const double refusal_ms = (*r)[0].get<double>(), next_ms = (*r)[1].get<double>();
    state.SetIterationTime((refusal_ms + next_ms) / 1000);
    state.counters["refusal_ms"] = refusal_ms;
    state.counters["next_call_ms"] = next_ms;
  }
}

// One answer of state.range(0) bytes of text, from the call to its value in
// page script; `call` makes it.
void large_answer(benchmark::State& state, const std::string& call) {
  for (auto _ : state) {
    g_done.reset();
    // The page reports back in a call of its own: a wait for the script's
    // end would give up on the largest answers.
    auto started = web().run(
        "const start = performance.now();"
        "window.__velloran.invoke(" +
        call +
        ").then("
        "  (v) => window.__velloran.invoke('bench_done', {length: v.length, ms: performance.now() "
        "- start}),"
        "  (e) => window.__velloran.invoke('bench_done', {error: String(e)}));"
        "return 0;");
    if (!started.ok()) {
      state.SkipWithError(started.error().message.c_str());
      return;
    }
    if (!bridge_testing::WebHarness::run_until([] { return g_done.has_value(); },
                                               std::chrono::minutes(10))) {
      state.SkipWithError("the answer did not come");
      return;
    }
    if (g_done->value("length", std::string::npos) != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError(g_done->dump().c_str());
      return;
    }
    state.SetIterationTime(g_done->value("ms", 0.0) / 1000);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_LargeAnswerMadeNatively(benchmark::State& state) {
  large_answer(state, "'bench_text', {bytes: " + std::to_string(state.range(0)) + "}");
}
void BM_LargeAnswerOfRunCommand(benchmark::State& state) {
  large_answer(state, "'run_command', {command: 'tr -c x x </dev/zero | head -c " +
                          std::to_string(state.range(0)) + "'}");
}

BENCHMARK(BM_OneCallAtATime)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HundredInFlight)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallAfterARefusal)
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
// The largest answers once: the page is still busy with one when the next
// would start.
BENCHMARK(BM_LargeAnswerMadeNatively)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->Arg(16 << 20);
BENCHMARK(BM_LargeAnswerMadeNatively)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Arg(200 << 20);
BENCHMARK(BM_LargeAnswerOfRunCommand)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->Arg(16 << 20);
BENCHMARK(BM_LargeAnswerOfRunCommand)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Arg(200 << 20);

}  // namespace

BENCHMARK_MAIN();
