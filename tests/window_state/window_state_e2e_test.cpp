// The main window's remembered state end to end, on every desktop the
// tests run on: registered once for the session's X display with openbox
// and once for its Wayland compositor. The test sees and changes the window
// through the page (the window group's commands, the page's own size), and
// reads the store file; nothing here looks at a window from outside. Then,
// on X11 only, window managers that behave otherwise than openbox.

#include <gtest/gtest.h>

#include "page_windows.hpp"

namespace {

using namespace page_windows;
using desktop_testing::OwnDesktop;
using desktop_testing::Screen;

json size_of(std::int64_t width, std::int64_t height) {
  return {{"width", width}, {"height", height}};
}

// The desktop a case runs on: the session's, or one of its own.
struct Place {
  const char* name;
  std::optional<Screen> own;  // none: the session's 1920 x 1080 at scale 1
  int scale() const { return own ? own->scale : 1; }
  Screen screen() const { return own.value_or(Screen{}); }
};

class WindowStateEverywhere : public PageWindows {
 protected:
  // Starts the desktop of `place`; null for the session's.
  std::unique_ptr<OwnDesktop> desktop_for(const Place& place, bool input = false) {
    if (!place.own && !input) return nullptr;
    auto d =
        std::make_unique<OwnDesktop>(desktop_testing::session_backend(), place.screen(),
                                     std::vector<std::string>{"openbox", "--sm-disable"}, input);
    EXPECT_TRUE(d->ok()) << d->logs();
    return d;
  }

  // Writes the store file back compactly, without the two flags every resize
  // stores: the program's rewrite of it shows it has recorded this run's
  // window.
  void forget_flags() {
    json s = stored();
    ASSERT_TRUE(s.is_object()) << read_file(data_dir() / "app_data.json");
    s.erase("maximized");
    s.erase("fullscreen");
    seed(s);
  }

  // Gives the main window of run `run` a window menu whose "Fullscreen" item
  // answers F11, and the window the keyboard: a click into it, once the page
  // has had the click.
  void fullscreen_on_f11(int run, const OwnDesktop& desktop) {
    auto made = step(
        run, json::array({cmd("plugin:menu|new",
                              {{"kind", "predefined"},
                               {"options", {{"item", "fullscreen"}, {"accelerator", "F11"}}}})}));
    ASSERT_TRUE(made) << app_err(run);
    const json item = (*made)["results"][0]["ok"][0];
    made = step(run, json::array({cmd("plugin:menu|new",
                                      {{"kind", "submenu"},
                                       {"options", {{"text", "View"}, {"items", {item}}}}})}));
    ASSERT_TRUE(made) << app_err(run);
    const json view = (*made)["results"][0]["ok"][0];
    made = step(run, json::array({cmd("plugin:menu|new",
                                      {{"kind", "menu"}, {"options", {{"items", {view}}}}})}));
    ASSERT_TRUE(made) << app_err(run);
    const json bar = (*made)["results"][0]["ok"][0];
    made = step(run, json::array({cmd("plugin:menu|set_as_window_menu", {{"rid", bar}})}));
    ASSERT_TRUE(made) << app_err(run);
    ASSERT_EQ((*made)["results"][0], ok(nullptr)) << made->dump();
    window_testing::XView input(desktop.x_display().c_str());
    const auto screen = desktop.screen();
    input.fake_motion(screen.width / 2, screen.height / 2);
    input.fake_button(1, true);
    input.fake_button(1, false);
    const json clicked = ask_until(run, json::array({cmd("plugin:window|is_focused")}),
                                   [](const json& r) { return r["clicks"] == 1; });
    ASSERT_EQ(clicked["clicks"], 1) << clicked.dump();
  }

  static void press_f11(const OwnDesktop& desktop) {
    window_testing::XView(desktop.x_display().c_str()).fake_key("F11");
  }

  // What the page sees of its own width agrees with the window's: the web
  // view spans the content area.
  static void expect_page_width(const json& report, const json& inner) {
    const double ratio = report["ratio"].get<double>();
    EXPECT_EQ(std::llround(report["inner"][0].get<double>() * ratio), inner["width"].get<long>())
        << report.dump();
  }
};

// Three starts with nothing done to the window keep its exact size, at
// scale 1 and 2; the size is stored in the logical pixels it is restored
// in, and Wayland, which gives a program no position, gets none stored.
TEST_F(WindowStateEverywhere, RestartsWithNoUserActionKeepTheExactInnerSize) {
  const Place places[] = {{"session desktop", std::nullopt}, {"scale 2", Screen{1920, 1080, 2}}};
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    fs::remove(data_dir() / "app_data.json");
    auto desktop = desktop_for(place);
    if (place.own && !desktop->ok()) continue;
    const long s = place.scale();

    // The first start has the settings' size; the page sets another.
    {
      auto app = start_driven(0, desktop.get());
      const auto inner = shown_inner_size(0);
      ASSERT_TRUE(inner) << app_err(0);
      EXPECT_EQ(*inner, size_of(800 * s, 600 * s));
      auto r = step(
          0, json::array({cmd("plugin:window|set_size", {{"value", size_of(1000 * s, 700 * s)}})}));
      ASSERT_TRUE(r) << app_err(0);
      EXPECT_EQ((*r)["results"][0], ok(nullptr));
      EXPECT_TRUE(eventually(
          [&] { return stored().value("window_size", json()) == size_of(1000, 700); }, 60s))
          << stored().dump();
      close_by_page(*app, 0);
    }

    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE("restart " + std::to_string(run));
      forget_flags();
      auto app = start_driven(run, desktop.get());
      const auto inner = shown_inner_size(run);
      ASSERT_TRUE(inner) << app_err(run);
      EXPECT_EQ(*inner, size_of(1000 * s, 700 * s));
      auto r = step(
          run, json::array({cmd("plugin:window|inner_size"), cmd("plugin:window|outer_position")}));
      ASSERT_TRUE(r);
      expect_page_width(*r, (*r)["results"][0]["ok"]);
      // Wayland tells the program no position, and the program makes up none.
      if (desktop_testing::session_backend() == Backend::Wayland) {
        EXPECT_EQ((*r)["results"][1], ok({{"x", 0}, {"y", 0}}));
      }
      ASSERT_TRUE(rewritten()) << stored().dump();
      close_by_page(*app, run);
      const json saved = stored();
      EXPECT_EQ(saved.value("window_size", json()), size_of(1000, 700)) << saved.dump();
      if (desktop_testing::session_backend() == Backend::Wayland) {
        EXPECT_FALSE(saved.contains("window_position")) << saved.dump();
      }
    }
  }
}

// Maximize and back from the page, on screens smaller and larger than the
// window's 1920 x 1080 limit: the program lives on, the state is stored, and
// the window comes back to its size. A window the page makes fullscreen
// covers a screen larger than its own limit.
TEST_F(WindowStateEverywhere, MaximizeAndFullscreenFromThePageOnEveryScreen) {
  const Place places[] = {{"1920 x 1080", std::nullopt},
                          {"2560 x 1440", Screen{2560, 1440, 1}},
                          {"3840 x 2160 at scale 2", Screen{1920, 1080, 2}}};
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    fs::remove(data_dir() / "app_data.json");
    auto desktop = desktop_for(place);
    if (place.own && !desktop->ok()) continue;
    const long s = place.scale();
    const Screen screen = place.screen();

    auto app = start_driven(0, desktop.get());
    const auto inner = shown_inner_size(0);
    ASSERT_TRUE(inner) << app_err(0);
    EXPECT_EQ(*inner, size_of(800 * s, 600 * s));

    auto r = step(0, json::array({cmd("plugin:window|maximize")}));
    ASSERT_TRUE(r) << app_err(0);
    EXPECT_EQ((*r)["results"][0], ok(nullptr));
    json answers = ask_until(
        0, json::array({cmd("plugin:window|is_maximized"), cmd("plugin:window|inner_size")}),
        [&](const json& r) {
          return r["results"][0] == ok(true) && r["results"][1]["ok"] != *inner;
        })["results"];
    ASSERT_EQ(answers[0], ok(true)) << answers.dump() << app_err(0);
    // A Wayland compositor gives a maximized window the whole width; an X11
    // window manager keeps to the window's limit.
    const long across = desktop_testing::session_backend() == Backend::Wayland
                            ? screen.width
                            : std::min(screen.width, 1920);
    EXPECT_EQ(answers[1]["ok"]["width"], across * s) << answers.dump();
    EXPECT_TRUE(eventually([&] { return stored().value("maximized", json()) == true; }, 60s))
        << stored().dump();

    r = step(0, json::array({cmd("plugin:window|unmaximize")}));
    ASSERT_TRUE(r) << app_err(0);
    answers = ask_until(
        0, json::array({cmd("plugin:window|is_maximized"), cmd("plugin:window|inner_size")}),
        [&](const json& r) {
          return r["results"][0] == ok(false) && r["results"][1]["ok"] == *inner;
        })["results"];
    EXPECT_EQ(answers, json::array({ok(false), ok(*inner)})) << app_err(0);
    EXPECT_TRUE(eventually(
        [&] {
          json st = stored();
          return st.value("maximized", json()) == false &&
                 st.value("window_size", json()) == size_of(800, 600);
        },
        60s))
        << stored().dump();

    // A window made fullscreen with a limit below the screen's size.
    write_page("blank.html", "<!doctype html><title>full</title>");
    r = step(0, json::array({cmd("plugin:window|create", {{"options",
                                                           {{"label", "full"},
                                                            {"url", site() + "/blank.html"},
                                                            {"fullscreen", true},
                                                            {"maxWidth", 1920},
                                                            {"maxHeight", 1080}}}})}));
    ASSERT_TRUE(r) << app_err(0);
    EXPECT_EQ((*r)["results"][0], ok(nullptr));
    const json full = {{"label", "full"}};
    answers = ask_until(
        0,
        json::array(
            {cmd("plugin:window|is_fullscreen", full), cmd("plugin:window|inner_size", full)}),
        [&](const json& r) {
          return r["results"] ==
                 json::array({ok(true), ok(size_of(screen.width * s, screen.height * s))});
        })["results"];
    EXPECT_EQ(answers, json::array({ok(true), ok(size_of(screen.width * s, screen.height * s))}))
        << app_err(0);
    r = step(0, json::array({cmd("plugin:window|destroy", full)}));
    ASSERT_TRUE(r) << app_err(0);

    close_by_page(*app, 0);
    EXPECT_EQ(stored().value("window_size", json()), size_of(800, 600)) << stored().dump();
  }
}

// A start in the maximized or fullscreen state keeps the stored size as the
// one the window comes back to, and never stores the screen-filling size in
// its place. The user leaves fullscreen with the key of the page's own
// "Fullscreen" menu item. Where the window leaves its state without changing
// size, the state alone must be stored: an X11 window manager keeps a
// maximized window to its size limit, and on a screen of the window's own
// size a fullscreen window is as large as the normal one.
TEST_F(WindowStateEverywhere, MaximizedOrFullscreenRestartKeepsTheSizeToComeBackTo) {
  struct Case {
    const char* name;
    const char* state;
    const char* query;
    std::optional<Screen> screen;  // none: the session's
    bool by_key;                   // else by the page
    long width, height;            // the stored size
    bool x11 = true;               // an X11 desktop can show it
  };
  const Case cases[] = {
      {"maximized", "maximized", "plugin:window|is_maximized", std::nullopt, false, 1000, 700},
      {"maximized at the size limit", "maximized", "plugin:window|is_maximized",
       Screen{2560, 1440, 1}, false, 1920, 1080},
      {"fullscreen", "fullscreen", "plugin:window|is_fullscreen", Screen{}, true, 1000, 700},
      // An X11 window manager fits a normal window and its frame into the
      // screen: there the window leaving fullscreen is smaller than the screen.
      {"fullscreen on a screen of the window's size", "fullscreen", "plugin:window|is_fullscreen",
       Screen{1000, 700, 1}, true, 1000, 700, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.x11 && desktop_testing::session_backend() == Backend::X11) continue;
    auto desktop = desktop_for({c.name, c.screen}, c.by_key);
    if (c.screen && !desktop->ok()) continue;
    const json size = size_of(c.width, c.height);
    seed({{"window_size", size}, {c.state, true}});

    auto app = start_driven(0, desktop.get());
    json answers = ask_until(0, json::array({cmd(c.query), cmd("plugin:window|is_visible")}),
                             [](const json& r) {
                               return r["results"] == json::array({ok(true), ok(true)});
                             })["results"];
    ASSERT_EQ(answers, json::array({ok(true), ok(true)})) << app_err(0);
    // The handler has recorded the window, and kept the size.
    ASSERT_TRUE(rewritten()) << app_err(0);
    EXPECT_EQ(stored().value("window_size", json()), size) << stored().dump();
    EXPECT_EQ(stored().value(c.state, json()), true) << stored().dump();

    if (c.by_key) {
      fullscreen_on_f11(0, *desktop);
      press_f11(*desktop);
    } else {
      ASSERT_TRUE(step(0, json::array({cmd("plugin:window|unmaximize")}))) << app_err(0);
    }
    const json back = json::array({ok(false), ok(size)});
    answers = ask_until(0, json::array({cmd(c.query), cmd("plugin:window|inner_size")}),
                        [&](const json& r) { return r["results"] == back; })["results"];
    EXPECT_EQ(answers, back) << app_err(0);
    close_by_page(*app, 0);
    const json saved = stored();
    EXPECT_EQ(saved.value("window_size", json()), size) << saved.dump();
    EXPECT_EQ(saved.value(c.state, json()), false) << saved.dump() << app_err(0);
  }
}

// The "Fullscreen" menu item makes the window cover the whole screen, also
// one larger than the window's own size limit (1920 x 1080), and takes it
// back to its size.
TEST_F(WindowStateEverywhere, TheFullscreenMenuItemCoversAScreenPastTheSizeLimit) {
  const Screen screen{2560, 1440, 1};
  auto desktop = desktop_for({"2560 x 1440", screen}, true);
  if (!desktop->ok()) return;
  // At the limit, the window spans the screen's middle, where the click that
  // gives it the keyboard goes, wherever a compositor puts it.
  seed({{"window_size", size_of(1920, 1080)}});
  auto app = start_driven(0, desktop.get());
  const auto inner = shown_inner_size(0);
  ASSERT_TRUE(inner) << app_err(0);
  EXPECT_EQ(*inner, size_of(1920, 1080));
  fullscreen_on_f11(0, *desktop);

  const json calls =
      json::array({cmd("plugin:window|is_fullscreen"), cmd("plugin:window|inner_size")});
  const json full = json::array({ok(true), ok(size_of(screen.width, screen.height))});
  press_f11(*desktop);
  json answers =
      ask_until(0, calls, [&](const json& r) { return r["results"] == full; })["results"];
  EXPECT_EQ(answers, full) << app_err(0);
  EXPECT_TRUE(eventually([&] { return stored().value("fullscreen", json()) == true; }, 60s))
      << stored().dump();

  const json back = json::array({ok(false), ok(*inner)});
  press_f11(*desktop);
  answers = ask_until(0, calls, [&](const json& r) { return r["results"] == back; })["results"];
  EXPECT_EQ(answers, back) << app_err(0);
  close_by_page(*app, 0);
  EXPECT_EQ(stored().value("fullscreen", json()), false) << stored().dump();
  EXPECT_EQ(stored().value("window_size", json()), size_of(1920, 1080)) << stored().dump();
}

// ---- X11 window managers ----------------------------------------------------

using X11WindowManagers = WindowStateEverywhere;

// A manager that claims to tell a window's frame on request and never does:
// the placement waits for it on the loop, not by stopping it, and gives up
// after a while. The page's calls made meanwhile are answered first.
TEST_F(X11WindowManagers, AManagerThatNeverTellsTheFrameHoldsNothingUp) {
  OwnDesktop desktop(Backend::X11, Screen{}, {VELLORAN_FAKE_WINDOW_MANAGER});
  ASSERT_TRUE(desktop.ok()) << desktop.logs();
  write_page("blank.html", "<!doctype html><title>blank</title>");
  auto app = start_driven(0, &desktop);
  // Started, and centred on the content alone.
  const auto inner = shown_inner_size(0);
  ASSERT_TRUE(inner) << app_err(0);
  EXPECT_EQ(*inner, size_of(800, 600));
  auto r = step(0, json::array({cmd("plugin:window|outer_position")}));
  ASSERT_TRUE(r) << app_err(0);
  EXPECT_EQ((*r)["results"][0], ok({{"x", (1920 - 800) / 2}, {"y", (1080 - 600) / 2}}));

  r = step(0, json::array({cmd("plugin:window|create", {{"options",
                                                         {{"label", "hidden"},
                                                          {"url", site() + "/blank.html"},
                                                          {"visible", false},
                                                          {"width", 400},
                                                          {"height", 300}}}})}));
  ASSERT_TRUE(r) << app_err(0);
  ASSERT_EQ((*r)["results"][0], ok(nullptr));
  const json hidden = {{"label", "hidden"}};
  // Centring the hidden window is taken at once and asks for its frame; its
  // outer size waits for that; the title, asked after it, comes first.
  r = step(0, {{"together", json::array({cmd("plugin:window|center", hidden),
                                         cmd("plugin:window|outer_size", hidden),
                                         cmd("plugin:window|title")})}});
  ASSERT_TRUE(r) << app_err(0);
  EXPECT_EQ((*r)["results"], json::array({ok(nullptr), ok(size_of(400, 300)), ok("Velloran")}));
  EXPECT_EQ((*r)["settled"], json::array({0, 2, 1})) << r->dump();
  // Asked once, never again: the next calls are answered in turn.
  r = step(0, {{"together",
                json::array({cmd("plugin:window|outer_size", hidden),
                             cmd("plugin:window|center", hidden), cmd("plugin:window|title")})}});
  ASSERT_TRUE(r) << app_err(0);
  EXPECT_EQ((*r)["results"], json::array({ok(size_of(400, 300)), ok(nullptr), ok("Velloran")}));
  EXPECT_EQ((*r)["settled"], json::array({0, 1, 2})) << r->dump();
  ASSERT_TRUE(step(0, json::array({cmd("plugin:window|destroy", hidden)}))) << app_err(0);
  close_by_page(*app, 0);
}

// twm places a program-positioned window by hand, holding the display
// meanwhile; a restored position is the user's own, and goes where it was.
TEST_F(X11WindowManagers, TwmPutsTheWindowWhereTheUserHadIt) {
  OwnDesktop desktop(Backend::X11, Screen{}, {"twm"});
  ASSERT_TRUE(desktop.ok()) << desktop.logs();
  seed({{"window_position", {{"x", 300}, {"y", 200}}}, {"window_size", size_of(700, 500)}});
  auto app = start_driven(0, &desktop);
  const auto inner = shown_inner_size(0);
  ASSERT_TRUE(inner) << "the window did not come up: " << app_err(0);
  EXPECT_EQ(*inner, size_of(700, 500));
  const json r =
      ask_until(0, json::array({cmd("plugin:window|outer_position")}), [](const json& r) {
        return r["results"][0] == ok({{"x", 300}, {"y", 200}});
      });
  EXPECT_EQ(r["results"][0], ok({{"x", 300}, {"y", 200}})) << app_err(0);
  close_by_page(*app, 0);
}

}  // namespace
