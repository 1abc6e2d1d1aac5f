// Restore and save of the main window's state, against a recording window
// and a real store.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/panic.hpp"
#include "shell/store.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "utils/window_state.hpp"

namespace {

using nlohmann::json;
using shell::PixelPosition;
using shell::PixelSize;
using Calls = std::vector<std::string>;

// Records every operation and answers queries as told (nothing = failure).
struct FakeWindow {
  Calls calls;
  std::optional<bool> maximized = false;
  std::optional<bool> minimized = false;
  std::optional<bool> fullscreen = false;
  std::optional<double> scale = 1.0;
  bool title_bar_reachable = true;
  std::string failing;  // the operation that reports an error
  Calls title_bar_checks;

  shell::Result<void> op(std::string call) {
    std::string name = call.substr(0, call.find(' '));
    calls.push_back(std::move(call));
    if (name == failing) return shell::make_error("boom");
    return shell::success();
  }
  shell::Result<bool> query(const char* name, std::optional<bool> answer) {
    calls.push_back(name);
    if (!answer) return shell::make_error("the window is gone");
    return *answer;
  }

  shell::Result<void> center() { return op("center"); }
  shell::Result<void> set_position(PixelPosition p) {
    return op("position " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  shell::Result<void> set_fullscreen() { return op("fullscreen"); }
  shell::Result<void> maximize() { return op("maximize"); }
  shell::Result<void> set_size(PixelSize s) {
    return op("size " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  bool title_bar_on_screen(PixelPosition p) {
    title_bar_checks.push_back(std::to_string(p.x) + "," + std::to_string(p.y));
    return title_bar_reachable;
  }
  shell::Result<bool> is_maximized() { return query("is_maximized", maximized); }
  shell::Result<bool> is_minimized() { return query("is_minimized", minimized); }
  shell::Result<bool> is_fullscreen() { return query("is_fullscreen", fullscreen); }
  shell::Result<double> scale_factor() {
    calls.push_back("scale_factor");
    if (!scale) return shell::make_error("the window is gone");
    return *scale;
  }
};

// Change events as "key=value", in the order the store sent them.
class KeyRecorder : public shell::EventEmitter {
 public:
  shell::Result<void> emit(const std::string&, std::string payload) override {
    json p = json::parse(payload);
    std::lock_guard lock(m_mutex);
    m_sets.push_back(p["key"].get<std::string>() + "=" + p["value"].dump());
    return shell::success();
  }
  Calls sets() const {
    std::lock_guard lock(m_mutex);
    return m_sets;
  }

 private:
  mutable std::mutex m_mutex;
  Calls m_sets;
};

struct StoreFixture {
  testing_support::TempDir dir;
  std::shared_ptr<KeyRecorder> recorder = std::make_shared<KeyRecorder>();
  std::shared_ptr<shell::AppDataStore> store;

  explicit StoreFixture(const std::string& file_text = "{}") {
    auto path = dir.path() / "app_data.json";
    std::ofstream(path, std::ios::binary) << file_text;
    // A long delay: these tests look at values, not at saving.
    store = shell::AppDataStore::create(path,
                                        {std::chrono::hours(1), [r = recorder] { return r; }, {}});
    store->load();
  }
  ~StoreFixture() { (void)store->save(); }
};

TEST(RoundToPixels, NearestHalfAwayFromZeroSaturatedNanIsZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Signed {
    double in;
    std::int32_t out;
  };
  for (auto [in, out] : {Signed{2.5, 3},
                         {-2.5, -3},
                         {100.5, 101},
                         {0.4, 0},
                         {-0.4, 0},
                         {10.49, 10},
                         {3000000000.0, 2147483647},
                         {-3000000000.0, -2147483647 - 1},
                         {2147483647.4, 2147483647},
                         {inf, 2147483647},
                         {-inf, -2147483647 - 1},
                         {nan, 0}}) {
    EXPECT_EQ(velloran::round_to_pixels<std::int32_t>(in), out) << in;
  }
  struct Unsigned {
    double in;
    std::uint32_t out;
  };
  for (auto [in, out] : {Unsigned{100.5, 101},
                         {768.5, 769},
                         {1024.4, 1024},
                         {-0.5, 0},
                         {-7, 0},
                         {5000000000.0, 4294967295u},
                         {4294967295.4, 4294967295u},
                         {inf, 4294967295u},
                         {-inf, 0},
                         {nan, 0}}) {
    EXPECT_EQ(velloran::round_to_pixels<std::uint32_t>(in), out) << in;
  }
}

struct RestoreCase {
  const char* name;
  const char* file;
  velloran::RestoreFlags flags;
  Calls expected;
};

const RestoreCase kRestore[] = {
    {"first start: centred, settings size", "{}", {}, {"center"}},
    {"saved position", R"({"window_position":{"x":100,"y":50}})", {}, {"position 100,50"}},
    {"x of 0 centres", R"({"window_position":{"x":0,"y":50}})", {}, {"center"}},
    {"y of 0 centres", R"({"window_position":{"x":100,"y":0}})", {}, {"center"}},
    {"negative x centres", R"({"window_position":{"x":-5,"y":50}})", {}, {"center"}},
    {"negative fraction centres", R"({"window_position":{"x":-0.5,"y":50}})", {}, {"center"}},
    {"smallest position", R"({"window_position":{"x":1,"y":1}})", {}, {"position 1,1"}},
    {"settings centre wins",
     R"({"window_position":{"x":100,"y":50}})",
     {true, false, false},
     {"center"}},
    {"fractions rounded", R"({"window_position":{"x":10.5,"y":20.49}})", {}, {"position 11,20"}},
    {"x of 0.4 passes, gives 0", R"({"window_position":{"x":0.4,"y":5}})", {}, {"position 0,5"}},
    {"beyond 32 bits saturates",
     R"({"window_position":{"x":3000000000,"y":10}})",
     {},
     {"position 2147483647,10"}},
    {"extra members ignored", R"({"window_position":{"x":5,"y":6,"z":7}})", {}, {"position 5,6"}},
    {"saved size after centring",
     R"({"window_size":{"width":1024.4,"height":768.5}})",
     {},
     {"center", "size 1024x769"}},
    {"integer and fraction alike",
     R"({"window_size":{"width":1024.0,"height":768}})",
     {},
     {"center", "size 1024x768"}},
    {"huge width saturates",
     R"({"window_size":{"width":5000000000,"height":600}})",
     {},
     {"center", "size 4294967295x600"}},
    {"zero width not applied", R"({"window_size":{"width":0,"height":600}})", {}, {"center"}},
    {"negative height not applied", R"({"window_size":{"width":800,"height":-1}})", {}, {"center"}},
    {"negative fraction width not applied",
     R"({"window_size":{"width":-0.5,"height":600}})",
     {},
     {"center"}},
    // The size goes first: it is the one the window comes back to.
    {"fullscreen beats maximized, after the size",
     R"({"window_position":{"x":10,"y":20},"fullscreen":true,"maximized":true,
         "window_size":{"width":800,"height":600}})",
     {},
     {"position 10,20", "size 800x600", "fullscreen"}},
    {"maximized after the size",
     R"({"fullscreen":false,"maximized":true,"window_size":{"width":800,"height":600}})",
     {},
     {"center", "size 800x600", "maximize"}},
    {"fullscreen without a stored size", R"({"fullscreen":true})", {}, {"center", "fullscreen"}},
    {"both false: size",
     R"({"fullscreen":false,"maximized":false,
       "window_size":{"width":800,"height":600}})",
     {},
     {"center", "size 800x600"}},
    {"settings fullscreen over stored false",
     R"({"fullscreen":false,"maximized":true})",
     {false, true, false},
     {"center", "fullscreen"}},
    {"settings maximized over stored false",
     R"({"maximized":false,"window_size":{"width":800,"height":600}})",
     {false, false, true},
     {"center", "size 800x600", "maximize"}},
    // Values of another shape count as absent.
    {"size null", R"({"window_size":null})", {}, {"center"}},
    {"size as text", R"({"window_size":"800x600"})", {}, {"center"}},
    {"size without height", R"({"window_size":{"width":800}})", {}, {"center"}},
    {"size member as text", R"({"window_size":{"width":"800","height":600}})", {}, {"center"}},
    {"position null",
     R"({"window_position":null,"window_size":{"width":8,"height":6}})",
     {},
     {"center", "size 8x6"}},
    {"position as array", R"({"window_position":[100,50]})", {}, {"center"}},
    {"position without y", R"({"window_position":{"x":100}})", {}, {"center"}},
    {"fullscreen as text", R"({"fullscreen":"true","maximized":1})", {}, {"center"}},
    {"flags null", R"({"fullscreen":null,"maximized":null})", {}, {"center"}},
};

TEST(RestoreWindowState, CallsInOrder) {
  for (const auto& c : kRestore) {
    SCOPED_TRACE(c.name);
    StoreFixture s(c.file);
    FakeWindow w;
    velloran::restore_window_state(w, *s.store, c.flags);
    EXPECT_EQ(w.calls, c.expected);
    // The restore writes nothing.
    EXPECT_TRUE(s.recorder->sets().empty());
    EXPECT_FALSE(s.store->save_pending());
  }
}

TEST(RestoreWindowState, PositionWithTheTitleBarOutOfReachIsCentred) {
  StoreFixture s(R"({"window_position":{"x":5000.4,"y":4000},"maximized":true})");
  FakeWindow w;
  w.title_bar_reachable = false;
  velloran::restore_window_state(w, *s.store, {});
  EXPECT_EQ(w.title_bar_checks, Calls{"5000,4000"});
  EXPECT_EQ(w.calls, (Calls{"center", "maximize"}));

  // Centring that comes from the stored values asks nothing.
  StoreFixture empty;
  FakeWindow w2;
  w2.title_bar_reachable = false;
  velloran::restore_window_state(w2, *empty.store, {});
  EXPECT_TRUE(w2.title_bar_checks.empty());
  EXPECT_EQ(w2.calls, Calls{"center"});
}

TEST(RestoreWindowState, FailedRequestEndsStartUpAtItsStep) {
  struct Case {
    const char* file;
    const char* failing;
    const char* location;
  };
  const Case cases[] = {
      {"{}", "center", "src/utils/init:38:29"},
      {R"({"window_position":{"x":1,"y":1}})", "position", "src/utils/init:42:18"},
      {R"({"fullscreen":true})", "fullscreen", "src/utils/init:52:41"},
      {R"({"maximized":true})", "maximize", "src/utils/init:60:31"},
      {R"({"window_size":{"width":8,"height":6}})", "size", "src/utils/init:64:18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    StoreFixture s(c.file);
    FakeWindow w;
    w.failing = c.failing;
    try {
      velloran::restore_window_state(w, *s.store, {});
      ADD_FAILURE() << "no panic";
    } catch (const shell::Panic& p) {
      EXPECT_EQ(p.location, c.location);
      EXPECT_STREQ(p.what(), "called `Result::unwrap()` on an `Err` value: boom");
    }
    EXPECT_EQ(w.calls.back().substr(0, w.calls.back().find(' ')), c.failing);
  }
}

struct SaveCase {
  const char* name;
  shell::ShellWindowEvent event;
  std::optional<bool> maximized, minimized, fullscreen;
  Calls queries;
  Calls sets;
};

const std::optional<bool> kFail = std::nullopt;

const SaveCase kSave[] = {
    {"resize of a normal window",
     shell::WindowResized{{800, 600}},
     false,
     false,
     false,
     {"is_maximized", "is_fullscreen", "is_minimized", "scale_factor"},
     {R"(window_size={"height":600,"width":800})", "maximized=false", "fullscreen=false"}},
    {"resize while maximized keeps the size",
     shell::WindowResized{{1920, 1050}},
     true,
     false,
     false,
     {"is_maximized", "is_fullscreen"},
     {"maximized=true", "fullscreen=false"}},
    {"resize while minimized",
     shell::WindowResized{{800, 600}},
     false,
     true,
     false,
     {"is_maximized", "is_fullscreen", "is_minimized"},
     {"fullscreen=false"}},
    {"resize while minimized and maximized",
     shell::WindowResized{{800, 600}},
     true,
     true,
     true,
     {"is_maximized", "is_fullscreen"},
     {"maximized=true", "fullscreen=true"}},
    {"resize to zero width asks no minimized query",
     shell::WindowResized{{0, 600}},
     false,
     false,
     false,
     {"is_maximized", "is_fullscreen"},
     {"fullscreen=false"}},
    {"resize to zero height",
     shell::WindowResized{{800, 0}},
     false,
     false,
     true,
     {"is_maximized", "is_fullscreen"},
     {"fullscreen=true"}},
    // The stored size stays the one the window comes back to.
    {"resize while fullscreen keeps the size",
     shell::WindowResized{{1920, 1080}},
     false,
     false,
     true,
     {"is_maximized", "is_fullscreen"},
     {"fullscreen=true"}},
    {"resize with every query failing",
     shell::WindowResized{{640, 480}},
     kFail,
     kFail,
     kFail,
     {"is_maximized", "is_fullscreen", "is_minimized", "scale_factor"},
     {R"(window_size={"height":480,"width":640})", "maximized=false", "fullscreen=false"}},
    {"resize to the largest size",
     shell::WindowResized{{4294967295u, 1}},
     false,
     false,
     false,
     {"is_maximized", "is_fullscreen", "is_minimized", "scale_factor"},
     {R"(window_size={"height":1,"width":4294967295})", "maximized=false", "fullscreen=false"}},
    // A change of state alone is recorded as a resize to the same size: a
    // window that leaves fullscreen at the size it had is stored as normal.
    {"state change to normal",
     shell::WindowStateChanged{{1000, 700}},
     false,
     false,
     false,
     {"is_maximized", "is_fullscreen", "is_minimized", "scale_factor"},
     {R"(window_size={"height":700,"width":1000})", "maximized=false", "fullscreen=false"}},
    {"state change to fullscreen keeps the size",
     shell::WindowStateChanged{{1000, 700}},
     false,
     false,
     true,
     {"is_maximized", "is_fullscreen"},
     {"fullscreen=true"}},
    {"state change to maximized keeps the size",
     shell::WindowStateChanged{{1000, 700}},
     true,
     false,
     false,
     {"is_maximized", "is_fullscreen"},
     {"maximized=true", "fullscreen=false"}},
    {"state change to minimized",
     shell::WindowStateChanged{{1000, 700}},
     false,
     true,
     false,
     {"is_maximized", "is_fullscreen", "is_minimized"},
     {"fullscreen=false"}},
    {"move",
     shell::WindowMoved{{100, 50}},
     false,
     false,
     false,
     {"is_minimized", "is_maximized"},
     {R"(window_position={"x":100,"y":50})"}},
    {"move to 1,1",
     shell::WindowMoved{{1, 1}},
     false,
     false,
     false,
     {"is_minimized", "is_maximized"},
     {R"(window_position={"x":1,"y":1})"}},
    {"move to the largest position",
     shell::WindowMoved{{2147483647, 2147483647}},
     false,
     false,
     false,
     {"is_minimized", "is_maximized"},
     {R"(window_position={"x":2147483647,"y":2147483647})"}},
    {"move to x 0", shell::WindowMoved{{0, 50}}, false, false, false, {}, {}},
    {"move to y 0", shell::WindowMoved{{50, 0}}, false, false, false, {}, {}},
    {"move to negative", shell::WindowMoved{{-8, 50}}, false, false, false, {}, {}},
    {"move while minimized",
     shell::WindowMoved{{100, 50}},
     true,
     true,
     false,
     {"is_minimized"},
     {}},
    {"move while maximized",
     shell::WindowMoved{{100, 50}},
     true,
     false,
     false,
     {"is_minimized", "is_maximized"},
     {}},
    {"move with every query failing",
     shell::WindowMoved{{3, 4}},
     kFail,
     kFail,
     kFail,
     {"is_minimized", "is_maximized"},
     {R"(window_position={"x":3,"y":4})"}},
};

TEST(SaveWindowState, QueriesAndWritesInOrder) {
  for (const auto& c : kSave) {
    SCOPED_TRACE(c.name);
    StoreFixture s;
    FakeWindow w;
    w.maximized = c.maximized;
    w.minimized = c.minimized;
    w.fullscreen = c.fullscreen;
    velloran::save_window_state(w, *s.store, c.event);
    EXPECT_EQ(w.calls, c.queries);
    EXPECT_EQ(s.recorder->sets(), c.sets);
  }
}

// Stored as the restore applies it: the content area's logical size, so a
// window comes back the same at another scale.
TEST(SaveWindowState, SizeIsStoredInLogicalPixels) {
  struct Case {
    std::optional<double> scale;
    PixelSize physical;
    const char* stored;
  };
  const Case cases[] = {
      {2.0, {1600, 1200}, R"(window_size={"height":600,"width":800})"},
      {3.0, {2400, 1800}, R"(window_size={"height":600,"width":800})"},
      // An odd physical pixel goes to the nearest logical one, halves up.
      {2.0, {1001, 702}, R"(window_size={"height":351,"width":501})"},
      // No scale to be had counts as 1, as does a nonsensical one.
      {std::nullopt, {1000, 700}, R"(window_size={"height":700,"width":1000})"},
      {0.0, {1000, 700}, R"(window_size={"height":700,"width":1000})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    StoreFixture s;
    FakeWindow w;
    w.scale = c.scale;
    velloran::save_window_state(w, *s.store, shell::WindowResized{c.physical});
    EXPECT_EQ(s.recorder->sets(), (Calls{c.stored, "maximized=false", "fullscreen=false"}));
  }
}

TEST(SaveWindowState, OtherEventsDoNothing) {
  using E = shell::OtherWindowEvent;
  for (E e : {E::CloseRequested, E::Destroyed, E::Focused, E::Unfocused, E::ScaleFactorChanged,
              E::ThemeChanged}) {
    StoreFixture s;
    FakeWindow w;
    velloran::save_window_state(w, *s.store, e);
    EXPECT_TRUE(w.calls.empty());
    EXPECT_TRUE(s.recorder->sets().empty());
    EXPECT_FALSE(s.store->save_pending());
  }
}

TEST(SaveWindowState, FileDragsDoNothing) {
  using K = shell::FileDragKind;
  for (K kind : {K::Entered, K::Over, K::Dropped, K::Left}) {
    StoreFixture s;
    FakeWindow w;
    velloran::save_window_state(w, *s.store, shell::WindowFileDrag{kind, {"/tmp/f"}, {120, 80}});
    EXPECT_TRUE(w.calls.empty());
    EXPECT_TRUE(s.recorder->sets().empty());
    EXPECT_FALSE(s.store->save_pending());
  }
}

// What the handler stores, the next start restores unchanged.
TEST(SaveWindowState, StoredStateRestoresAndIsWrittenInTheFileFormat) {
  StoreFixture s(R"({"theme":"dark"})");
  FakeWindow w;
  velloran::save_window_state(w, *s.store, shell::WindowResized{{1000, 700}});
  velloran::save_window_state(w, *s.store, shell::WindowMoved{{120, 80}});
  EXPECT_TRUE(s.store->save_pending());
  ASSERT_TRUE(s.store->save().ok());
  const std::string text = testing_support::read_file(s.store->path());
  EXPECT_EQ(text,
            "{\n  \"fullscreen\": false,\n  \"maximized\": false,\n  \"theme\": \"dark\",\n"
            "  \"window_position\": {\n    \"x\": 120,\n    \"y\": 80\n  },\n"
            "  \"window_size\": {\n    \"height\": 700,\n    \"width\": 1000\n  }\n}");

  StoreFixture next(text);
  FakeWindow w2;
  velloran::restore_window_state(w2, *next.store, {});
  EXPECT_EQ(w2.calls, (Calls{"position 120,80", "size 1000x700"}));
}

}  // namespace
