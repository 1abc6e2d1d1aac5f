// The window groups end to end: the site's page in the real program asks for
// window changes and new windows, observed on the X server and in the state
// file across a restart.

#include "startup/app_run.hpp"
#include "window_fixture.hpp"

namespace {

using namespace app_run;
using nlohmann::json;
using window_testing::XView;

class PageWindows : public AppRun {
 protected:
  void SetUp() override {
    AppRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The site on its default port, as a configured site usually is.
    m_site.emplace(std::vector<std::string>{"python3", VELLORAN_SITE_443_SCRIPT,
                                            (dir / "cert.pem").string(), (dir / "key.pem").string(),
                                            pages().string(), reports_file().string()},
                   std::map<std::string, std::string>{}, dir / "site443.out", dir / "site443.err");
    ASSERT_TRUE(eventually([&] { return !read_file(dir / "site443.out").empty(); }, 60s))
        << read_file(dir / "site443.err");
    if (read_file(dir / "site443.out").rfind("ready", 0) != 0)
      GTEST_SKIP() << "no right to listen on port 443: " << read_file(dir / "site443.out");
    port = 443;
  }

  fs::path reports_file() const { return dir / "reports"; }
  void write_page(const std::string& name, const std::string& text) {
    std::ofstream(pages() / name) << text;
  }
  // The reports posted so far, by page.
  std::map<std::string, json> reports() const {
    std::map<std::string, json> out;
    std::istringstream in(read_file(reports_file()));
    for (std::string l; std::getline(in, l);) {
      auto r = json::parse(l, nullptr, false);
      if (r.is_object() && r.contains("page")) out[r["page"]] = r;
    }
    return out;
  }
  std::optional<json> report(const std::string& page) {
    std::optional<json> found;
    eventually(
        [&] {
          auto all = reports();
          if (all.contains(page)) found = all[page];
          return found.has_value();
        },
        60s);
    return found;
  }

  std::optional<Child> m_site;
  XView x;
};

// Calls `cmd` with `args` and posts {page, ok|err}.
std::string calling_page(const std::string& page, const std::string& cmd, const json& args) {
  return "<!doctype html><title>calling</title><script>"
         "window.__velloran.invoke(" +
         json(cmd).dump() + ", " + args.dump() +
         ").then(v => ({ok: v === undefined ? null : v}), e => ({err: e}))"
         ".then(r => fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign({page: " +
         json(page).dump() + "}, r))}));</script>";
}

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
                                           {"url", "https://127.0.0.1/second.html"},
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
