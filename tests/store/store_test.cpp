// The store in memory: values, change events, delayed saving, the registry.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/store.hpp"
#include "support/files.hpp"
#include "support/poll.hpp"
#include "support/task_runtime.hpp"
#include "support/temp_home.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using testing_support::eventually;
using testing_support::read_file;
using testing_support::write_file;

class RecordingEmitter : public shell::EventEmitter {
 public:
  shell::Result<void> emit(const std::string& event, std::string payload) override {
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(event, std::move(payload));
    return shell::success();
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> m_events;
};

struct Fixture : ::testing::Test {
  testing_support::TempDir dir;
  fs::path file = dir.path() / "com.example/app_data.json";
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  std::shared_ptr<shell::StoreRegistry> registry = std::make_shared<shell::StoreRegistry>();

  std::shared_ptr<shell::AppDataStore> open(fs::path path = {}) {
    return registry->open(path.empty() ? file : path, [e = emitter] { return e; });
  }
};

using StoreValues = Fixture;

TEST_F(StoreValues, AbsentIsNotNullAndSetReplacesAnyShape) {
  fs::create_directories(file.parent_path());
  write_file(file, R"({"n":null,"window_size":"big"})");
  auto store = open();
  EXPECT_EQ(shell::store_get(*store, "missing"), std::nullopt);
  ASSERT_TRUE(shell::store_get(*store, "n").has_value());
  EXPECT_TRUE(shell::store_get(*store, "n")->is_null());
  EXPECT_EQ(shell::store_get(*store, "window_size"), json("big"));
  shell::store_set(*store, "window_size", json{{"width", 5u}, {"height", 6u}});
  EXPECT_EQ(shell::store_get(*store, "window_size"), json({{"height", 6u}, {"width", 5u}}));
  // Keys are matched exactly.
  EXPECT_EQ(shell::store_get(*store, "Window_size"), std::nullopt);
  EXPECT_EQ(shell::store_get(*store, "window_size "), std::nullopt);
}

TEST_F(StoreValues, EverySetEmitsOneChangeEventInOrder) {
  auto store = open();
  auto id = registry->resource_id(file);
  ASSERT_TRUE(id.has_value());
  shell::store_set(*store, "window_size", json{{"width", 800u}, {"height", 600u}});
  shell::store_set(*store, "maximized", false);
  shell::store_set(*store, "maximized", false);  // the same value again still counts
  shell::store_set(*store, "t", "a\"b");
  auto events = emitter->events();
  ASSERT_EQ(events.size(), 4u);
  const std::string p = json(file.string()).dump();
  const std::string rid = std::to_string(*id);
  const std::string expected[] = {
      "{\"path\":" + p + ",\"resourceId\":" + rid +
          ",\"key\":\"window_size\",\"value\":{\"height\":600,\"width\":800},\"exists\":true}",
      "{\"path\":" + p + ",\"resourceId\":" + rid +
          ",\"key\":\"maximized\",\"value\":false,\"exists\":true}",
      "{\"path\":" + p + ",\"resourceId\":" + rid +
          ",\"key\":\"maximized\",\"value\":false,\"exists\":true}",
      "{\"path\":" + p + ",\"resourceId\":" + rid +
          ",\"key\":\"t\",\"value\":\"a\\\"b\",\"exists\":true}",
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].first, "store://change");
    EXPECT_EQ(events[i].second, expected[i]);
  }
  EXPECT_TRUE(store->save().ok());
}

TEST_F(StoreValues, UnregisteredStoreSendsANullResourceId) {
  auto store = shell::AppDataStore::create(file, {10ms, [e = emitter] { return e; }, {}});
  shell::store_set(*store, "k", 1);
  auto events = emitter->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].second.find(",\"resourceId\":null,"), std::string::npos);
}

TEST_F(StoreValues, PathThatIsNotUtf8SendsNoEventButIsSaved) {
  fs::path odd = dir.path() / "odd\xff" / "app_data.json";
  auto store = open(odd);
  shell::store_set(*store, "k", true);
  EXPECT_TRUE(emitter->events().empty());
  EXPECT_EQ(shell::store_get(*store, "k"), json(true));
  ASSERT_TRUE(store->save().ok());
  EXPECT_EQ(read_file(odd), "{\n  \"k\": true\n}");
}

TEST_F(StoreValues, MissingOrNullEmitterIsHarmless) {
  auto a = shell::AppDataStore::create(file, {10ms, {}, {}});
  auto b = shell::AppDataStore::create(file, {10ms, [] { return nullptr; }, {}});
  shell::store_set(*a, "k", 1);
  shell::store_set(*b, "k", 2);
  EXPECT_EQ(shell::store_get(*b, "k"), json(2));
  EXPECT_TRUE(b->save().ok());
  EXPECT_TRUE(a->save().ok());
}

using StoreRegistryTest = Fixture;

TEST_F(StoreRegistryTest, SecondOpenGivesTheSameStoreWithoutReadingAgain) {
  fs::create_directories(file.parent_path());
  write_file(file, R"({"a":1})");
  auto first = open();
  shell::store_set(*first, "b", 2);
  write_file(file, R"({"c":3})");  // a hand edit during the run is not picked up
  auto second = open();
  EXPECT_EQ(first, second);
  EXPECT_EQ(shell::store_get(*second, "a"), json(1));
  EXPECT_EQ(shell::store_get(*second, "b"), json(2));
  EXPECT_EQ(shell::store_get(*second, "c"), std::nullopt);
  EXPECT_TRUE(first->save().ok());
}

TEST_F(StoreRegistryTest, ResourceIdsIdentifyEachStore) {
  auto a = open(dir.path() / "a.json");
  auto b = open(dir.path() / "b.json");
  auto ia = registry->resource_id(dir.path() / "a.json");
  auto ib = registry->resource_id(dir.path() / "b.json");
  ASSERT_TRUE(ia && ib);
  EXPECT_NE(*ia, *ib);
  EXPECT_EQ(registry->resource_id(dir.path() / "c.json"), std::nullopt);
}

TEST_F(StoreRegistryTest, ExitSaveWritesEveryStoreEvenUnchangedAndPastFailures) {
  fs::create_directories(file.parent_path());
  write_file(file, R"({"theme":"dark","window_size":{"width":1.5e3,"height":600}})");
  write_file(dir.path() / "blocker", "x");
  auto bad = open(dir.path() / "blocker/app_data.json");  // cannot be written
  auto good = open();
  auto empty = open(dir.path() / "fresh/app_data.json");
  shell::store_set(*bad, "k", 1);
  registry->save_all();
  EXPECT_EQ(read_file(file),
            "{\n  \"theme\": \"dark\",\n  \"window_size\": {\n    \"height\": 600,\n"
            "    \"width\": 1500.0\n  }\n}");
  EXPECT_EQ(read_file(dir.path() / "fresh/app_data.json"), "{}");
  EXPECT_FALSE(bad->save_pending());
  EXPECT_EQ(good->write_count(), 1u);
  // The store stays usable after a failed write; values stay in memory.
  EXPECT_EQ(shell::store_get(*bad, "k"), json(1));
}

// Delayed saving runs on the real task runtime with the real 100 ms delay.
using StoreDelayedSave = Fixture;

TEST_F(StoreDelayedSave, DefaultDelayIs100msAfterTheChange) {
  auto store = open();
  const auto set_at = Clock::now();  // taken before: the delay starts inside the call
  shell::store_set(*store, "n", 1);
  EXPECT_EQ(store->write_count(), 0u);
  EXPECT_TRUE(store->save_pending());
  ASSERT_TRUE(eventually([&] { return store->write_count() == 1; }));
  EXPECT_GE(Clock::now() - set_at, 100ms);
  EXPECT_FALSE(store->save_pending());
  EXPECT_EQ(read_file(file), "{\n  \"n\": 1\n}");
}

// The bursts below use a longer delay than the default, so that the gaps
// between their changes stay well below it; the restart logic is the same.
constexpr auto kBurstDelay = 400ms;

// Changes `n` from 0 on, `gap` apart, until `count` are made or `span` has
// passed. A machine that stalls the test for the delay between two changes
// lets the delayed save run then: such gaps are counted, from before one
// change to after the next (or to the count read at the end).
struct Burst {
  int changes = 0;
  int long_gaps = 0;
  std::uint64_t writes_during = 0;
  Clock::time_point last_before, last_after;
};

Burst burst(shell::AppDataStore& store, std::chrono::milliseconds gap, int count,
            std::chrono::milliseconds span = std::chrono::hours(1)) {
  Burst b;
  const auto start = Clock::now();
  while (b.changes < count && Clock::now() - start < span) {
    if (b.changes) std::this_thread::sleep_for(gap);
    const auto before = Clock::now();
    shell::store_set(store, "n", b.changes);
    b.last_after = Clock::now();
    if (b.changes && b.last_after - b.last_before >= kBurstDelay) ++b.long_gaps;
    b.last_before = before;
    ++b.changes;
  }
  b.writes_during = store.write_count();
  if (Clock::now() - b.last_before >= kBurstDelay) ++b.long_gaps;
  return b;
}

// What a burst must give: no write during it but after a long gap, and one
// write of the last value no sooner than the delay after the last change.
void expect_one_write_after(shell::AppDataStore& store, const fs::path& file, const Burst& b) {
  EXPECT_LE(b.writes_during, static_cast<std::uint64_t>(b.long_gaps)) << "written during the burst";
  ASSERT_TRUE(eventually([&] { return store.write_count() > b.writes_during; }));
  if (b.long_gaps == 0) {
    EXPECT_GE(Clock::now() - b.last_before, kBurstDelay) << "written before the delay was over";
  }
  // Every delayed save the burst could have set is due by then.
  ASSERT_TRUE(testing_support::task_runtime_settled(b.last_after + kBurstDelay));
  EXPECT_GE(store.write_count(), 1u);
  EXPECT_LE(store.write_count(), static_cast<std::uint64_t>(b.long_gaps) + 1);
  EXPECT_FALSE(store.save_pending());
  EXPECT_EQ(shell::parse_store_text(read_file(file)), json({{"n", b.changes - 1}}));
}

TEST_F(StoreDelayedSave, ABurstGivesOneWriteAfterTheLastChange) {
  auto store = registry->open(
      file, [e = emitter] { return e; }, kBurstDelay);
  const Burst b = burst(*store, 100ms, 3);
  expect_one_write_after(*store, file, b);
  EXPECT_EQ(emitter->events().size(), 3u);
}

TEST_F(StoreDelayedSave, ChangesEvery50msForASecondGiveOneWrite) {
  auto store = registry->open(
      file, [e = emitter] { return e; }, kBurstDelay);
  const Burst b = burst(*store, 50ms, 1000, 1s);
  expect_one_write_after(*store, file, b);
}

TEST_F(StoreDelayedSave, AChangeAfterTheWriteGivesASecondWrite) {
  auto store = open();
  shell::store_set(*store, "n", 1);
  ASSERT_TRUE(eventually([&] { return store->write_count() == 1; }));
  EXPECT_EQ(read_file(file), "{\n  \"n\": 1\n}");
  shell::store_set(*store, "n", 2);
  const auto set = Clock::now();
  ASSERT_TRUE(eventually([&] { return store->write_count() == 2; }));
  EXPECT_EQ(read_file(file), "{\n  \"n\": 2\n}");
  ASSERT_TRUE(testing_support::task_runtime_settled(set + shell::kStoreSaveDelay));
  EXPECT_EQ(store->write_count(), 2u);
}

TEST_F(StoreDelayedSave, ExitWhilePendingWritesExactlyOnce) {
  auto store = open();
  shell::store_set(*store, "n", 1);
  const auto set = Clock::now();
  ASSERT_TRUE(store->save_pending());
  registry->save_all();
  EXPECT_EQ(store->write_count(), 1u);
  EXPECT_EQ(read_file(file), "{\n  \"n\": 1\n}");
  // The cancelled delayed save writes nothing, also once it is due.
  ASSERT_TRUE(testing_support::task_runtime_settled(set + shell::kStoreSaveDelay));
  EXPECT_EQ(store->write_count(), 1u);
}

TEST_F(StoreDelayedSave, FolderRemovedDuringTheRunIsMadeAgain) {
  auto store = open();
  shell::store_set(*store, "n", 1);
  ASSERT_TRUE(eventually([&] { return store->write_count() == 1; }));
  fs::remove_all(file.parent_path());
  shell::store_set(*store, "n", 2);
  ASSERT_TRUE(eventually([&] { return store->write_count() == 2; }));
  EXPECT_EQ(read_file(file), "{\n  \"n\": 2\n}");
}

TEST_F(StoreDelayedSave, ReleaseWithAPendingSaveWritesAtOnce) {
  auto store = shell::AppDataStore::create(file, {100ms, {}, {}});
  shell::store_set(*store, "n", 7);
  store.reset();
  EXPECT_EQ(read_file(file), "{\n  \"n\": 7\n}");
}

TEST_F(StoreDelayedSave, SetsFromManyThreadsAllLandInTheFile) {
  auto store = open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::string key(1, 't');
      key += std::to_string(t);
      for (int i = 0; i < 200; ++i) shell::store_set(*store, key, i);
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(eventually([&] { return !store->save_pending() && store->write_count() >= 1; }));
  ASSERT_TRUE(store->save().ok());
  EXPECT_EQ(shell::parse_store_text(read_file(file)),
            json({{"t0", 199}, {"t1", 199}, {"t2", 199}, {"t3", 199}}));
  EXPECT_EQ(emitter->events().size(), 800u);
}

}  // namespace
