// How long the main loop stops while a window is placed under a window
// manager that claims to tell frame extents on request and never does
// (tests/window_state/fake_window_manager.cpp), on a display of the bench's
// own. For each case: the time the call itself takes (call_ms), the longest
// the loop then goes without running (gap_ms), and when the window is shown
// or the answer given (done_ms), which waits for the manager up to its limit.
//
//   window_placement_bench [--benchmark_...]   (starts its own Xvfb)
//
// Cases: the program's own start-up (resolve_setup: build, restore with
// centring, show), centring a hidden window, and a hidden window's outer
// size as the page's outer_size asks it.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "lib/dispatch.hpp"
#include "lib/run.hpp"
#include "shell/app.hpp"
#include "shell/store.hpp"
#include "shell/window.hpp"
#include "utils/main_window.hpp"
#include "window/window_impl.hpp"

// Last: Xlib's macros.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Hold {
  double call_ms = 0, gap_ms = 0, done_ms = 0;
};

// Runs `call`, then the loop until `done`, timing both and the longest stop
// of the loop between ticks of a 1 ms timer.
Hold measure(const std::function<void()>& call, const std::function<bool()>& done) {
  struct Ticks {
    Clock::time_point last;
    double longest = 0;
  } ticks;
  const auto start = Clock::now();
  call();
  ticks.last = Clock::now();
  Hold out;
  out.call_ms = ms_between(start, ticks.last);
  const guint source = g_timeout_add(
      1,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Ticks*>(p);
        const auto now = Clock::now();
        t->longest = std::max(t->longest, ms_between(t->last, now));
        t->last = now;
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  while (!done()) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(source);
  out.gap_ms = std::max(ticks.longest, ms_between(ticks.last, Clock::now()));
  out.done_ms = ms_between(start, Clock::now());
  return out;
}

void report(benchmark::State& state, const Hold& total, int runs) {
  state.counters["call_ms"] = total.call_ms / runs;
  state.counters["gap_ms"] = total.gap_ms / runs;
  state.counters["done_ms"] = total.done_ms / runs;
}

std::unique_ptr<shell::App> g_app;

shell::AppState& app() {
  if (!g_app) {
    auto builder = shell::new_app_builder();
    shell::register_plugin(*builder, shell::make_store_plugin());
    shell::install_command_dispatcher(*builder, velloran::dispatch_command);
    auto built = shell::build_app(std::move(builder),
                                  velloran::make_app_shell_context(velloran::build_app_context()));
    if (!built) std::abort();
    g_app = std::move(*built);
  }
  return *g_app->state;
}

void destroy(const std::string& label) {
  if (auto w = app().find_window(label); w && w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
  while (app().find_window(label)) g_main_context_iteration(nullptr, TRUE);
}

std::shared_ptr<shell::WindowImpl> hidden_window(const std::string& label) {
  shell::WindowSettings s;
  s.label = label;
  s.url = "about:blank";
  s.url_kind = shell::WindowUrlKind::Scheme;
  s.visible = false;
  auto builder = shell::window_builder_from_settings(app().handle(), s);
  if (!builder) std::abort();
  auto w = shell::build_window(std::move(*builder));
  if (!w) std::abort();
  return w->impl().shared_from_this();
}

bool mapped(const std::string& label) {
  auto w = app().find_window(label);
  return w && w->window && gtk_widget_get_mapped(GTK_WIDGET(w->window));
}

void BM_StartUp(benchmark::State& state) {
  Hold total;
  int runs = 0;
  // No remembered position: every start centres the window.
  auto store = shell::open_store(app().handle(), "app_data.json");
  if (!store) std::abort();
  for (auto _ : state) {
    shell::store_set(**store, "window_position", nlohmann::json{{"x", 0}, {"y", 0}});
    const Hold h =
        measure([] { velloran::resolve_setup(app().handle()); }, [] { return mapped("main"); });
    total.call_ms += h.call_ms;
    total.gap_ms += h.gap_ms;
    total.done_ms += h.done_ms;
    ++runs;
    state.PauseTiming();
    destroy("main");
    state.ResumeTiming();
  }
  report(state, total, runs);
}
BENCHMARK(BM_StartUp)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_CentreHiddenWindow(benchmark::State& state) {
  Hold total;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto w = hidden_window("centred");
    state.ResumeTiming();
    const Hold h = measure(
        [&] {
          (void)shell::center_window(shell::ShellWindow(w));
          (void)shell::make_window_visible(shell::ShellWindow(w));
        },
        [] { return mapped("centred"); });
    total.call_ms += h.call_ms;
    total.gap_ms += h.gap_ms;
    total.done_ms += h.done_ms;
    ++runs;
    state.PauseTiming();
    destroy("centred");
    state.ResumeTiming();
  }
  report(state, total, runs);
}
BENCHMARK(BM_CentreHiddenWindow)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_OuterSizeOfHiddenWindow(benchmark::State& state) {
  Hold total;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto w = hidden_window("measured");
    gtk_widget_realize(GTK_WIDGET(w->window));
    state.ResumeTiming();
    bool answered = false;
    const Hold h = measure(
        [&] {
          shell::with_outer_size(
              *w,
              [&](shell::WindowImpl&, std::pair<std::int64_t, std::int64_t>) { answered = true; });
        },
        [&] { return answered; });
    total.call_ms += h.call_ms;
    total.gap_ms += h.gap_ms;
    total.done_ms += h.done_ms;
    ++runs;
    state.PauseTiming();
    destroy("measured");
    state.ResumeTiming();
  }
  report(state, total, runs);
}
BENCHMARK(BM_OuterSizeOfHiddenWindow)->Iterations(5)->Unit(benchmark::kMillisecond);

// A display of the bench's own with the silent window manager; both end
// with the bench.
bool start_display() {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  if (::fork() == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) return false;
  const std::string display = ":" + number;
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  if (::fork() == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::execl(VELLORAN_FAKE_WINDOW_MANAGER, VELLORAN_FAKE_WINDOW_MANAGER,
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Managed once someone redirects the root window's children.
  for (int i = 0; i < 600; ++i) {
    if (Display* d = XOpenDisplay(display.c_str())) {
      XWindowAttributes a{};
      const bool managed = XGetWindowAttributes(d, DefaultRootWindow(d), &a) &&
                           (a.all_event_masks & SubstructureRedirectMask);
      XCloseDisplay(d);
      if (managed) return true;
    }
    ::usleep(100 * 1000);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!start_display()) {
    std::fprintf(stderr, "window_placement_bench: no display with the window manager\n");
    return 1;
  }
  // The store and the web view's data go to a folder of the bench's own.
  char home[] = "/tmp/velloran-placement-bench-XXXXXX";
  if (!::mkdtemp(home)) return 1;
  ::setenv("HOME", home, 1);
  ::setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
  gtk_init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_app.reset();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
