// The window groups end to end: the site's page in the real program asks for
// window changes and new windows, observed on the X server and in the state
// file across a restart.

#include "page_windows.hpp"

namespace {

using namespace page_windows;

TEST_F(PageWindows, MaximizeFromThePageIsRestoredAfterARestart) {
  write_page("index.html", calling_page("max", "plugin:window|maximize", json::object()));
  {
    auto app = start_app({}, 1);
    auto w = main_window(*app);
    ASSERT_TRUE(w) << app_err(1);
    const auto r = report("max");
    ASSERT_TRUE(r) << app_err(1);
    EXPECT_EQ((*r)["ok"], nullptr) << r->dump();
    EXPECT_TRUE(eventually([&] { return x.has_state(*w, "_NET_WM_STATE_MAXIMIZED_VERT"); }, 60s));
    close_and_expect_status_0(*app, *w, 1);
  }
  const auto saved = json::parse(read_file(data_dir() / "app_data.json"), nullptr, false);
  EXPECT_EQ(saved.value("maximized", json()), true) << saved.dump();

  // The next start restores it, with a page that asks for nothing.
  write_page("index.html", "<!doctype html><title>quiet</title>");
  auto app = start_app({}, 2);
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err(2);
  EXPECT_TRUE(eventually([&] { return x.has_state(*w, "_NET_WM_STATE_MAXIMIZED_VERT"); }, 60s));
  close_and_expect_status_0(*app, *w, 2);
}

TEST_F(PageWindows, ASecondWindowFromThePageReachesNoCommand) {
  write_page("index.html", calling_page("create", "plugin:webview|create_webview_window",
                                        {{"options",
                                          {{"label", "second"},
                                           {"title", "Second"},
                                           {"url", site() + "/second.html"},
                                           {"width", 300},
                                           {"height", 200}}}}));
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
  auto app = start_app();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const auto created = report("create");
  ASSERT_TRUE(created) << app_err();
  EXPECT_EQ((*created)["ok"], nullptr) << created->dump();

  std::vector<Window> second;
  EXPECT_TRUE(eventually(
      [&] {
        second = m_display.windows_of(app->pid(), "Second");
        return second.size() == 1;
      },
      60s));
  const auto r = report("second");
  ASSERT_TRUE(r) << app_err();
  for (const std::string cmd :
       {"plugin:window|title", "plugin:webview|create_webview_window", "get_exe_dir"})
    EXPECT_EQ((*r)[cmd], json({{"err", "Command " + cmd + " not allowed by ACL"}})) << cmd;
  EXPECT_EQ(m_display.windows_of(app->pid(), "Velloran").size(), 1u) << "no third window";

  // The program ends with its last window, whichever closes last.
  ASSERT_EQ(second.size(), 1u);
  m_display.request_close(*w);
  EXPECT_TRUE(
      eventually([&] { return m_display.windows_of(app->pid(), "Velloran").empty(); }, 60s));
  EXPECT_FALSE(app->wait(0ms).has_value()) << "ended with a window still open";
  close_and_expect_status_0(*app, second.front());
}

}  // namespace
