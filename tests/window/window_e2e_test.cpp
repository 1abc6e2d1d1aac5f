// The window groups end to end: the site's page in the real program asks for
// window changes and new windows, seen through the page and in the state
// file across a restart, and on X11 on the X server too. Registered once for
// the session's X display and once for its Wayland compositor.

#include "page_windows.hpp"

namespace {

using namespace page_windows;

bool on_x11() {
  return desktop_testing::session_backend() == Backend::X11;
}

TEST_F(PageWindows, MaximizeFromThePageIsRestoredAfterARestart) {
  {
    auto app = start_driven(1);
    auto r = step(1, json::array({cmd("plugin:window|maximize")}));
    ASSERT_TRUE(r) << app_err(1);
    EXPECT_EQ((*r)["results"][0], ok(nullptr)) << r->dump();
    const json seen = ask_until(1, json::array({cmd("plugin:window|is_maximized")}),
                                [](const json& r) { return r["results"][0] == ok(true); });
    EXPECT_EQ(seen["results"][0], ok(true)) << app_err(1);
    if (on_x11()) {
      auto w = main_window(*app);
      ASSERT_TRUE(w) << app_err(1);
      EXPECT_TRUE(eventually([&] { return x.has_state(*w, "_NET_WM_STATE_MAXIMIZED_VERT"); }, 60s));
    }
    EXPECT_TRUE(eventually([&] { return stored().value("maximized", json()) == true; }, 60s));
    close_by_page(*app, 1);
  }
  const json saved = stored();
  EXPECT_EQ(saved.value("maximized", json()), true) << saved.dump();

  // The next start restores it, with a page that asks for nothing but how
  // the window is.
  auto app = start_driven(2);
  const json seen = ask_until(2, json::array({cmd("plugin:window|is_maximized")}),
                              [](const json& r) { return r["results"][0] == ok(true); });
  EXPECT_EQ(seen["results"][0], ok(true)) << app_err(2);
  if (on_x11()) {
    auto w = main_window(*app);
    ASSERT_TRUE(w) << app_err(2);
    EXPECT_TRUE(eventually([&] { return x.has_state(*w, "_NET_WM_STATE_MAXIMIZED_VERT"); }, 60s));
  }
  close_by_page(*app, 2);
}

TEST_F(PageWindows, ASecondWindowFromThePageReachesNoCommand) {
  write_page("second.html", R"(<!doctype html><title>second</title><script>
(async () => {
  const out = {page: 'second'};
  for (const cmd of ['plugin:window|title', 'plugin:webview|create_webview_window', 'get_exe_dir']) {
    try { out[cmd] = {ok: await window.__velloran.invoke(cmd, {options: {label: 'third'}})}; }
    catch (e) { out[cmd] = {err: e}; }
  }
  await fetch('/report', {method: 'POST', body: JSON.stringify(out)});
})();
</script>)");
  auto app = start_driven(0);
  auto created = step(
      0,
      json::array({cmd("plugin:webview|create_webview_window", {{"options",
                                                                 {{"label", "second"},
                                                                  {"title", "Second"},
                                                                  {"url", site() + "/second.html"},
                                                                  {"width", 300},
                                                                  {"height", 200}}}})}));
  ASSERT_TRUE(created) << app_err();
  EXPECT_EQ((*created)["results"][0], ok(nullptr)) << created->dump();

  const auto r = report("second");
  ASSERT_TRUE(r) << app_err();
  for (const std::string command :
       {"plugin:window|title", "plugin:webview|create_webview_window", "get_exe_dir"})
    EXPECT_EQ((*r)[command], json({{"err", "Command " + command + " not allowed by ACL"}}))
        << command;
  // The second page's try at a third window made none.
  auto all = step(0, json::array({cmd("plugin:window|get_all_windows")}));
  ASSERT_TRUE(all) << app_err();
  EXPECT_EQ((*all)["results"][0], ok(json::array({"main", "second"})));

  // The program ends with its last window, whichever closes last.
  if (on_x11()) {
    std::vector<Window> second;
    EXPECT_TRUE(eventually(
        [&] {
          second = m_display.windows_of(app->pid(), "Second");
          return second.size() == 1;
        },
        60s));
    ASSERT_EQ(second.size(), 1u);
    auto w = main_window(*app);
    ASSERT_TRUE(w) << app_err();
    m_display.request_close(*w);
    EXPECT_TRUE(
        eventually([&] { return m_display.windows_of(app->pid(), "Velloran").empty(); }, 60s));
    EXPECT_FALSE(app->wait(0ms).has_value()) << "ended with a window still open";
    close_and_expect_status_0(*app, second.front());
  } else {
    // Nothing outside the program can close a window on Wayland: the main
    // page closes the second window, then its own.
    auto closed = step(0, json::array({cmd("plugin:window|close", {{"label", "second"}})}));
    ASSERT_TRUE(closed) << app_err();
    auto left =
        ask_until(0, json::array({cmd("plugin:window|get_all_windows")}),
                  [](const json& r) { return r["results"][0] == ok(json::array({"main"})); });
    EXPECT_EQ(left["results"][0], ok(json::array({"main"})));
    EXPECT_FALSE(app->wait(0ms).has_value()) << "ended with a window still open";
    close_by_page(*app, 0);
  }
}

}  // namespace
