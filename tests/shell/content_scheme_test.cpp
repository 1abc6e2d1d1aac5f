// The application's own content scheme in a real web view: built-in page files
// are served by path, a missing one fails the load, and the web context keeps
// its site data in the private per-user folder.

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "app/app_state.hpp"
#include "context/app_context.hpp"
#include "context/shell_context.hpp"
#include "support/main_loop.hpp"
#include "support/temp_home.hpp"
#include "web/web_context.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::loop_until;

struct Load {
  bool finished = false;
  bool failed = false;
};

class ContentScheme : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) return;
    // The data folder goes under this process's temporary HOME.
    unsetenv("XDG_DATA_HOME");
    s_app = std::make_shared<shell::AppState>();
    s_app->context = std::make_unique<shell::ShellContext>(
        velloran::make_shell_context(velloran::build_app_context()));
    s_app->identifier = s_app->context->identifier;
    s_app->main_thread = std::this_thread::get_id();
  }

  void SetUp() override {
    if (!s_app) GTEST_SKIP() << "needs the test session's display";
    auto ctx = shell::web_context_for(*s_app, false);
    ASSERT_TRUE(ctx.ok()) << ctx.error().message;
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *ctx, nullptr));
    g_object_ref_sink(m_view);
    g_signal_connect(m_view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<Load*>(p)->finished = true;
                     }),
                     &m_load);
    g_signal_connect(m_view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer p) {
                       static_cast<Load*>(p)->failed = true;
                       // No error page: its own load would overlap the next one.
                       return TRUE;
                     }),
                     &m_load);
  }

  void TearDown() override {
    if (m_view) g_object_unref(m_view);
  }

  void load(const std::string& uri) {
    m_load = {};
    webkit_web_view_load_uri(m_view, uri.c_str());
    ASSERT_TRUE(loop_until([&] { return m_load.finished; }, 60s)) << uri;
  }

  static inline std::shared_ptr<shell::AppState> s_app;
  WebKitWebView* m_view = nullptr;
  Load m_load;
};

TEST_F(ContentScheme, ServesTheBuiltInPageByPath) {
  load("velloran://localhost/index.html");
  EXPECT_FALSE(m_load.failed);
  // The title reaches the view shortly after the load.
  loop_until([&] { return webkit_web_view_get_title(m_view) != nullptr; }, 10s);
  EXPECT_STREQ(webkit_web_view_get_title(m_view), "Brenvik App");
  load("velloran://localhost/");
  EXPECT_FALSE(m_load.failed) << "the root serves the index page";
}

TEST_F(ContentScheme, AMissingFileFailsTheLoad) {
  for (const char* uri : {
           "velloran://localhost/no-such-file.html",
           // An escaped NUL cannot be unescaped; it must not fall back to the index.
           "velloran://localhost/index.html%00",
       }) {
    load(uri);
    EXPECT_TRUE(m_load.failed) << uri;
  }
}

TEST_F(ContentScheme, OneContextPerFolderInAPrivateFolder) {
  auto again = shell::web_context_for(*s_app, false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, webkit_web_view_get_context(m_view));
  auto dir = shell::app_data_dir(s_app->handle());
  ASSERT_TRUE(dir.ok());
  struct stat st {};
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto ephemeral = shell::web_context_for(*s_app, true);
  ASSERT_TRUE(ephemeral.ok());
  EXPECT_NE(*ephemeral, *again);
  EXPECT_TRUE(webkit_web_context_is_ephemeral(*ephemeral));
}

}  // namespace
