#pragma once
// A real WebKit web view wired to the bridge the way the shell wires it, for
// tests and benchmarks that drive page script and watch the native side.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "shell/command.hpp"
#include "shell/result.hpp"

namespace bridge_testing {

// The dispatcher the harness installs: counts, then hands on.
extern std::atomic<int> g_dispatched;
extern shell::CommandDispatcher g_inner_dispatcher;

// Runs an async function body in `view`'s main world (or `world`) and gives
// its result as JSON ("undefined" comes back as null), or the error.
shell::Result<nlohmann::json> run_script(WebKitWebView* view, const std::string& body,
                                         const char* world = nullptr);

class WebHarness {
 public:
  // Main thread. An application as a harness makes its own: the program's
  // context, dispatcher and command groups. A test may change it before
  // handing it to a harness.
  static std::shared_ptr<shell::AppState> make_app();

  // Main thread. One web view in a window labelled `label`, of its own
  // application or of `app` (made by make_app, or another harness's, for a
  // second web view).
  explicit WebHarness(const std::string& label = "main",
                      std::shared_ptr<shell::AppState> app = nullptr);
  ~WebHarness();
  WebHarness(const WebHarness&) = delete;
  WebHarness& operator=(const WebHarness&) = delete;

  shell::AppState& app() { return *m_app; }
  WebKitWebView* view() { return m_view; }

  // Loads `html` as if it came from `url`, and waits until it has loaded.
  bool load_html(const std::string& html, const std::string& url);
  // Loads `url` (the content scheme serves `content_html` for every path).
  bool load_url(const std::string& url);
  // Goes back one page in the history, and waits until it has loaded.
  bool go_back();
  // Loads the page shown again, and waits until it has loaded.
  bool reload();
  void set_content_html(std::string html) { m_content_html = std::move(html); }

  // Runs an async function body in the page's main world (or `world`) and
  // gives its result as JSON ("undefined" comes back as null), or the error.
  shell::Result<nlohmann::json> run(const std::string& body, const char* world = nullptr);

  // Iterates the main loop until `done` or the timeout.
  static bool run_until(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  static void on_content_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  std::shared_ptr<shell::AppState> m_app;
  WebKitWebContext* m_context = nullptr;
  GtkWidget* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  bool m_loaded = false;
  std::string m_content_html = "<!doctype html><title>own</title>";
};

}  // namespace bridge_testing
