// What a drag or resize of the main window costs on the main thread (store
// updates and change events, no file work), and what one save costs on a
// worker.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "shell/store.hpp"
#include "utils/window_state.hpp"

namespace {

class NullEmitter : public shell::EventEmitter {
 public:
  shell::Result<void> emit(const std::string&, std::string payload) override {
    benchmark::DoNotOptimize(payload.data());
    return shell::success();
  }
};

std::filesystem::path temp_folder() {
  std::string tmpl = "/tmp/store-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) return "/tmp";
  return tmpl;
}

struct QuietWindow {
  shell::Result<bool> is_maximized() { return false; }
  shell::Result<bool> is_minimized() { return false; }
  shell::Result<bool> is_fullscreen() { return false; }
  shell::Result<double> scale_factor() { return 1.0; }
};

// A long delay keeps the file out of the measurement.
std::shared_ptr<shell::AppDataStore> bench_store(const std::filesystem::path& dir) {
  auto emitter = std::make_shared<NullEmitter>();
  return shell::AppDataStore::create(dir / "app_data.json",
                                     {std::chrono::hours(1), [emitter] { return emitter; }, {}});
}

void BM_StoreSet(benchmark::State& state) {
  auto dir = temp_folder();
  auto store = bench_store(dir);
  std::uint32_t w = 800;
  for (auto _ : state) {
    shell::store_set(*store, "window_size", nlohmann::json{{"width", ++w}, {"height", 600u}});
  }
  store.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StoreSet);

// One resized event: three queries, three store updates, three events.
void BM_SaveWindowStateResized(benchmark::State& state) {
  auto dir = temp_folder();
  auto store = bench_store(dir);
  QuietWindow window;
  std::uint32_t w = 800;
  for (auto _ : state) {
    velloran::save_window_state(window, *store, shell::WindowResized{{++w, 600}});
  }
  store.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveWindowStateResized);

nlohmann::json typical_store() {
  return shell::parse_store_text(
      R"({"window_size":{"width":1024,"height":768},"window_position":{"x":120,"y":80},
          "maximized":false,"fullscreen":false})");
}

void BM_SerializeStore(benchmark::State& state) {
  auto values = typical_store();
  for (auto _ : state) benchmark::DoNotOptimize(shell::serialize_store(values));
}
BENCHMARK(BM_SerializeStore);

// The whole write: temporary file, sync, rename.
void BM_WriteStoreFile(benchmark::State& state) {
  auto dir = temp_folder();
  const std::string text = shell::serialize_store(typical_store());
  for (auto _ : state) {
    auto r = shell::write_store_file(dir / "app_data.json", text);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteStoreFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
