// The asset scheme in a real web view, with a scope that admits one folder:
// a file inside is served with its content type; a file outside is refused,
// also when reached through "..", through links, or by a path that names a
// folder, a pipe or nothing.

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "support/files.hpp"
#include "support/main_loop.hpp"
#include "support/temp_home.hpp"
#include "web/web_context.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::loop_until;
using testing_support::write_file;

struct Answer {
  guint status = 0;
  std::string mime_type;
  std::string body;
};

class AssetScheme : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) return;
    s_app = std::make_shared<shell::AppState>();
    s_app->context = std::make_unique<shell::ShellContext>();
    s_app->identifier = s_app->context->identifier = "org.example.assets";
    s_app->main_thread = std::this_thread::get_id();
  }

  void SetUp() override {
    if (!s_app) GTEST_SKIP() << "needs the test session's display";
    // The folder's real path: the scope speaks of resolved paths.
    root = fs::canonical(m_tmp.path());
    write_file(root / "in/a.txt", "hello from inside");
    write_file(root / "in/sub/pic.png", std::string("\x89PNG\r\n\x1a\n", 8));
    write_file(root / "out/secret.txt", "secret");
    fs::create_symlink(root / "out/secret.txt", root / "in/link-to-secret.txt");
    fs::create_symlink(root / "out", root / "in/link-to-out");
    fs::create_symlink(root / "in/a.txt", root / "in/link-to-a.txt");
    ASSERT_EQ(mkfifo((root / "in/pipe").c_str(), 0600), 0);
    // Wildcards match a leading "." too, as in the application's settings:
    // only resolving the path keeps ".." from passing for a folder name.
    use_scope(false);

    auto ctx = shell::web_context_for(*s_app, true);
    ASSERT_TRUE(ctx.ok()) << ctx.error().message;
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *ctx, nullptr));
    g_object_ref_sink(m_view);
  }

  // The scope admits everything under root/in; with `literal_leading_dot` a
  // wildcard never matches a name's leading ".", so never "..".
  void use_scope(bool literal_leading_dot) {
    auto scope = shell::FileScope::compile({{(root / "in/**").string()}, {}, literal_leading_dot},
                                           shell::PathResolver(s_app->identifier, "/opt"));
    ASSERT_TRUE(scope.ok()) << scope.error().message;
    std::atomic_store(&s_app->asset_scope,
                      std::shared_ptr<const shell::FileScope>(
                          std::make_shared<shell::FileScope>(std::move(*scope))));
  }

  void TearDown() override {
    if (m_view) gtk_widget_destroy(GTK_WIDGET(m_view));
    if (m_view) g_object_unref(m_view);
  }

  // Loads `uri` and gives the response the page received.
  Answer load(const std::string& uri) {
    bool finished = false;
    const gulong id = g_signal_connect(
        m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
          if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
        }),
        &finished);
    webkit_web_view_load_uri(m_view, uri.c_str());
    const bool loaded = loop_until([&] { return finished; }, std::chrono::seconds(60));
    g_signal_handler_disconnect(m_view, id);
    Answer out;
    if (!loaded) return out;
    WebKitWebResource* resource = webkit_web_view_get_main_resource(m_view);
    if (!resource) return out;
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    out.status = webkit_uri_response_get_status_code(response);
    const char* mime = webkit_uri_response_get_mime_type(response);
    out.mime_type = mime ? mime : "";
    struct Data {
      bool done = false;
      std::string bytes;
    } data;
    webkit_web_resource_get_data(
        resource, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
          auto* d = static_cast<Data*>(p);
          gsize size = 0;
          guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result,
                                                              &size, nullptr);
          if (bytes) d->bytes.assign(reinterpret_cast<char*>(bytes), size);
          g_free(bytes);
          d->done = true;
        },
        &data);
    loop_until([&] { return data.done; });
    out.body = data.bytes;
    return out;
  }

  static std::string encoded(const fs::path& path) {
    gchar* e = g_uri_escape_string(path.c_str(), nullptr, FALSE);
    std::string out = std::string("asset://localhost/") + e;
    g_free(e);
    return out;
  }

  static inline std::shared_ptr<shell::AppState> s_app;
  testing_support::TempDir m_tmp;
  fs::path root;
  WebKitWebView* m_view = nullptr;
};

TEST_F(AssetScheme, AFileInsideTheScopeIsServedWithItsContentType) {
  struct Case {
    std::string uri;
    std::string mime_type;
    std::string body;
  };
  const Case cases[] = {
      {encoded(root / "in/a.txt"), "text/plain", "hello from inside"},
      // The path written out, not encoded.
      {"asset://localhost" + (root / "in/a.txt").string(), "text/plain", "hello from inside"},
      {encoded(root / "in/sub/pic.png"), "image/png", std::string("\x89PNG\r\n\x1a\n", 8)},
      // A link that stays inside.
      {encoded(root / "in/link-to-a.txt"), "text/plain", "hello from inside"},
  };
  for (const auto& c : cases) {
    const Answer a = load(c.uri);
    EXPECT_EQ(a.status, 200u) << c.uri << ": " << a.body;
    EXPECT_EQ(a.mime_type, c.mime_type) << c.uri;
    EXPECT_EQ(a.body, c.body) << c.uri;
  }
}

TEST_F(AssetScheme, EveryOtherRequestIsRefusedWithTheReason) {
  const std::string in = (root / "in").string();
  struct Case {
    std::string uri;
    guint status;
    std::string text;
  };
  const Case cases[] = {
      {encoded(root / "out/secret.txt"), 403, root.string() + "/out/secret.txt"},
      // ".." inside an encoded path reaches the resolver as it is.
      {encoded(in + "/../out/secret.txt"), 403, in + "/../out/secret.txt"},
      {encoded(in + "/link-to-secret.txt"), 403, in + "/link-to-secret.txt"},
      {encoded(in + "/link-to-out/secret.txt"), 403, in + "/link-to-out/secret.txt"},
      {encoded(root), 403, root.string()},
      // Whether it exists is not told: not for a path that names it, not for
      // one whose ".." leads there, after a link or not.
      {encoded(root / "out/nothing.txt"), 403, root.string() + "/out/nothing.txt"},
      {encoded(in + "/../out/nothing.txt"), 403, in + "/../out/nothing.txt"},
      {encoded(in + "/link-to-out/../out/secret.txt"), 403, in + "/link-to-out/../out/secret.txt"},
      {encoded(in + "/link-to-out/../out/nothing.txt"), 403,
       in + "/link-to-out/../out/nothing.txt"},
      {encoded(in + "/link-to-out/nothing.txt"), 403, in + "/link-to-out/nothing.txt"},
  };
  for (const auto& c : cases) {
    const Answer a = load(c.uri);
    EXPECT_EQ(a.status, c.status) << c.uri;
    EXPECT_EQ(a.body, c.text + " is outside the asset scope") << c.uri;
    EXPECT_EQ(a.mime_type, "text/plain") << c.uri;
  }
  // Inside the scope, but nothing to serve: a folder, a pipe (refused without
  // waiting for a writer), a file that is not there.
  const Answer folder = load(encoded(root / "in/sub"));
  EXPECT_EQ(folder.status, 403u);
  EXPECT_EQ(folder.body, in + "/sub is not a regular file");
  const Answer pipe = load(encoded(root / "in/pipe"));
  EXPECT_EQ(pipe.status, 403u);
  EXPECT_EQ(pipe.body, in + "/pipe is not a regular file");
  for (const std::string& path : {in + "/nothing.txt", in + "/sub/../nothing.txt"}) {
    const Answer missing = load(encoded(path));
    EXPECT_EQ(missing.status, 404u) << path;
    EXPECT_EQ(missing.body, "no such file: " + path);
  }
  // Another host, or no absolute path.
  for (const std::string& uri :
       {"asset://elsewhere" + in + "/a.txt", std::string("asset://localhost/%00")}) {
    const Answer bad = load(uri);
    EXPECT_EQ(bad.status, 400u) << uri;
    EXPECT_EQ(bad.body, "an asset address is asset://localhost/ and an absolute file path") << uri;
  }
}

// A ".." that stays within the scope is served, whether or not the scope's
// wildcards may match a leading ".".
TEST_F(AssetScheme, ADotDotThatStaysInsideIsServed) {
  for (bool literal_leading_dot : {false, true}) {
    SCOPED_TRACE(literal_leading_dot ? "literal leading dot" : "wildcards match a leading dot");
    use_scope(literal_leading_dot);
    const Answer a = load(encoded(root / "in/sub/../a.txt"));
    EXPECT_EQ(a.status, 200u) << a.body;
    EXPECT_EQ(a.body, "hello from inside");
  }
}

TEST_F(AssetScheme, TheEmptyScopeServesNothing) {
  auto scope = shell::FileScope::compile({{}, {}, false}, shell::PathResolver("id", "/opt"));
  ASSERT_TRUE(scope.ok());
  std::atomic_store(&s_app->asset_scope,
                    std::shared_ptr<const shell::FileScope>(
                        std::make_shared<shell::FileScope>(std::move(*scope))));
  const Answer a = load(encoded(root / "in/a.txt"));
  EXPECT_EQ(a.status, 403u);
  EXPECT_EQ(a.body, (root / "in/a.txt").string() + " is outside the asset scope");
}

}  // namespace
