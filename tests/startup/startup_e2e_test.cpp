// The program end to end: start-up, the window, the site, the data folder.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_run.hpp"
#include "policy_word.hpp"
#include "web/rendering_probe.hpp"

namespace {

using namespace app_run;

class Startup : public AppRun {};

TEST_F(Startup, OneWindowOfTheSetSizeAndLimitsOnTheSiteWithTheUserAgent) {
  auto app = start_app();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << "expected exactly one visible main window\n" << app_err();

  auto a = m_display.attributes(*w);
  EXPECT_EQ(a.width, 800);
  EXPECT_EQ(a.height, 600);
  auto hints = m_display.size_hints(*w);
  ASSERT_TRUE(hints.flags & PMinSize);
  ASSERT_TRUE(hints.flags & PMaxSize);
  EXPECT_EQ(hints.min_width, 400);
  EXPECT_EQ(hints.min_height, 300);
  EXPECT_EQ(hints.max_width, 1920);
  EXPECT_EQ(hints.max_height, 1080);

  EXPECT_TRUE(requested([](const nlohmann::json& r) { return r["path"] == "/"; }))
      << "the site was never asked for\n"
      << app_err();
  for (const auto& r : requests()) EXPECT_EQ(r["ua"], k_user_agent) << r.dump();

  struct stat st {};
  ASSERT_EQ(stat(data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the data folder holds cookies";

  close_and_expect_status_0(*app, *w);
  EXPECT_TRUE(fs::exists(data_dir() / "app_data.json")) << "the store saves at exit";
}

// The page of the site asks the shell's groups a few questions and reports
// the answers back to the site.
TEST_F(Startup, TheGroupsAnswerTheSiteOnItsOwnPort) {
  auto app = start_app();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(requested([](const nlohmann::json& r) {
    return r["path"].get<std::string>().starts_with("/report?");
  })) << app_err();
  nlohmann::json report;
  for (const auto& r : requests()) {
    const auto path = r["path"].get<std::string>();
    if (!path.starts_with("/report?")) continue;
    std::string text;
    for (std::size_t i = 8; i < path.size(); ++i) {
      if (path[i] == '%' && i + 2 < path.size()) {
        text += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        text += path[i];
      }
    }
    report = nlohmann::json::parse(text);
  }
  // The test site is served on a port of its own: the shell's commands
  // serve it all the same. A key outside the access table is refused, and
  // the channel's one command, which the table does not govern, answers.
  using J = nlohmann::json;
  const std::pair<const char*, J> expected[] = {
      {"dir", J{{"ok", (home / ".local/share/com.vlr.app.desktop").string()}}},
      {"join", J{{"ok", "b"}}},
      {"name", J{{"ok", "Velloran"}}},
      {"identifier", J{{"ok", "com.vlr.app.desktop"}}},
      {"emit", J{{"ok", nullptr}}},
      {"position", J{{"err", "Command plugin:window|set_position not allowed by ACL"}}},
      {"tray", J{{"err", "Command plugin:tray|new is not provided by this application"}}},
      {"size", J{{"ok", {{"width", 32}, {"height", 32}}}}},
      {"channel", J{{"err", "no data waiting on channel 1"}}},
      {"sep", "/"},
      {"unregister", "function"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(report[key], value) << key;
  // The icon is an image of its own; "size" above asked about it.
  EXPECT_TRUE(report["icon"]["ok"].is_number_unsigned()) << report["icon"];

  // On this X11 display the program reads raw input on a thread of its own,
  // with libXi opened at run time.
  const auto maps = read_file("/proc/" + std::to_string(app->pid()) + "/maps");
  EXPECT_NE(maps.find("libXi.so.6"), std::string::npos);
  close_and_expect_status_0(*app, *w);
}

TEST_F(Startup, APersistentCookieSurvivesARestart) {
  {
    auto app = start_app({}, 1);
    auto w = main_window(*app);
    ASSERT_TRUE(w) << app_err(1);
    // The site's cookie reaches the cookie file.
    ASSERT_TRUE(eventually(
        [&] { return read_file(data_dir() / "cookies").find("visit") != std::string::npos; }, 60s))
        << app_err(1);
    close_and_expect_status_0(*app, *w, 1);
  }
  EXPECT_TRUE(requested([](const nlohmann::json& r) { return r["cookie"] == ""; }));
  auto app = start_app({}, 2);
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err(2);
  EXPECT_TRUE(requested([](const nlohmann::json& r) {
    return r["path"] == "/" && r["cookie"].get<std::string>().find("visit=1") != std::string::npos;
  })) << "the second run did not send the stored cookie";
  close_and_expect_status_0(*app, *w, 2);
}

TEST_F(Startup, TheWebViewRunsWithThePolicyChosenForThisDisplay) {
  // What this display offers, probed here the way the program probes it, and
  // the policy the decision table gives for it.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const shell::RenderProbe probe = shell::rendering_probe();
  std::string expected;
  if (shell::choose_rendering_policy(probe) == shell::RenderingPolicy::NoCompositingThroughGl) {
    expected = "never";
  } else {
    WebKitSettings* fresh = webkit_settings_new();
    expected = policy_word(webkit_settings_get_hardware_acceleration_policy(fresh));
    g_object_unref(fresh);
  }
  // Without a render node GL can only be software: compositing is off.
  if (!shell::usable_render_node("/dev/dri")) {
    EXPECT_EQ(expected, "never");
  }

  const fs::path report = dir / "view-policy";
  auto app = start_app({{"VELLORAN_TEST_VIEW_REPORT", report.string()}});
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(requested([](const nlohmann::json& r) { return r["path"] == "/"; })) << app_err();
  EXPECT_EQ(read_file(report), expected)
      << "renderer \"" << probe.renderer << "\", render node " << probe.render_node;
  close_and_expect_status_0(*app, *w);
}

TEST_F(Startup, AnUncreatableDataFolderEndsWith101AndNoWindow) {
  // A path component that is a file: the folder cannot be made.
  fs::path blocker = dir / "not-a-folder";
  std::ofstream(blocker) << "x";
  auto app = start_app({{"XDG_DATA_HOME", blocker.string()}});
  bool saw_window = false;
  std::optional<int> status;
  eventually(
      [&] {
        saw_window = saw_window || !m_display.windows_of(app->pid(), "Velloran").empty();
        status = app->wait(0ms);
        return status.has_value();
      },
      60s);
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(*status, 101);
  EXPECT_FALSE(saw_window);
  std::string err = app_err();
  EXPECT_NE(err.find("thread 'main' panicked at src/utils/init:14:10"), std::string::npos) << err;
  EXPECT_NE(err.find("called `Result::unwrap()` on an `Err` value"), std::string::npos) << err;
  EXPECT_TRUE(requests().empty()) << "no web view should have loaded";
}

TEST_F(Startup, WithoutADisplayTheBuildEndsWith101) {
  auto app = start_app({{"DISPLAY", ":65000"}});
  auto status = app->wait(60s);
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(*status, 101);
  std::string err = app_err();
  EXPECT_NE(err.find("thread 'main' panicked at "), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to initialize gtk backend!: "), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(data_dir())) << "nothing is written before the window";
}

}  // namespace
