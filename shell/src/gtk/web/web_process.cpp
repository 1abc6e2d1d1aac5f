#include "web/web_process.hpp"

#include <algorithm>
#include <vector>

#include "shell/guarded.hpp"
#include "shell/limits.hpp"

namespace shell {

namespace {

// The engine frees caches at the lower two fractions of the limit, and ends
// the process at the third; it looks this often, in seconds. A page can take
// what it allocates in between beyond the limit.
constexpr double k_free_some = 0.5;
constexpr double k_free_more = 0.75;
constexpr double k_end = 1.0;
constexpr double k_look_every = 1.0;

// The live web views on a context of pages' views, oldest first: a new one
// shares their process. Only such a context carries the list.
using PageViews = std::vector<WebKitWebView*>;
constexpr const char* k_page_views = "velloran-page-made-views";

void keep_page_views(WebKitWebContext* context) {
  g_object_set_data_full(G_OBJECT(context), k_page_views, new PageViews,
                         [](gpointer p) { delete static_cast<PageViews*>(p); });
}

// The list lives as long as its context, which each of its views holds.
void on_page_view_destroyed(GtkWidget* widget, gpointer views) {
  std::erase(*static_cast<PageViews*>(views), WEBKIT_WEB_VIEW(widget));
}

std::string escaped(const char* text) {
  gchar* e = g_markup_escape_text(text, -1);
  std::string out = e;
  g_free(e);
  return out;
}

void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                      gpointer label) {
  guarded("web process ended", [&] {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
    const std::string who = "web view \"" + *static_cast<const std::string*>(label) + "\"";
    log_error(who.c_str(), memory ? "its web process ended: it used more memory than allowed"
                                  : "its web process ended: it crashed");
    const char* shown = webkit_web_view_get_uri(view);
    const std::string uri = shown && *shown ? shown : "about:blank";
    const std::string html =
        std::string("<!doctype html><meta charset=\"utf-8\"><title>Stopped</title><p>") +
        (memory ? "This page used more memory than allowed and was stopped."
                : "This page stopped unexpectedly.") +
        "</p><p><a href=\"" + escaped(uri.c_str()) + "\">Load it again</a></p>";
    webkit_web_view_load_alternate_html(view, html.c_str(), uri.c_str(), nullptr);
  });
}

}  // namespace

WebKitWebContext* new_engine_context(WebKitWebsiteDataManager* manager, bool page_made) {
  // The program's own web views get no limit: the main window's pages are
  // the site's own, which the program's bounds let hold more than a share of
  // pages' views (16 MiB calls and emits with their copies, images within the
  // budget), and ending its process would stop the application's one page.
  // What pages multiply by making views is what the limit bounds.
  if (!page_made)
    return WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, k_max_web_process_mib);
  // Each fraction must stay below the next one as it is set.
  webkit_memory_pressure_settings_set_kill_threshold(memory, k_end);
  webkit_memory_pressure_settings_set_strict_threshold(memory, k_free_more);
  webkit_memory_pressure_settings_set_conservative_threshold(memory, k_free_some);
  webkit_memory_pressure_settings_set_poll_interval(memory, k_look_every);
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  keep_page_views(context);
  return context;
}

WebKitWebView* new_engine_view(WebKitWebContext* context, WebKitUserContentManager* ucm,
                               WebKitSettings* settings) {
  auto* shared = static_cast<PageViews*>(g_object_get_data(G_OBJECT(context), k_page_views));
  // A related view is made on its relative's context, which is `context`.
  GObject* view =
      shared && !shared->empty()
          ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", shared->front(),
                                  "user-content-manager", ucm, "settings", settings, nullptr))
          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                  "user-content-manager", ucm, "settings", settings, nullptr));
  if (shared) {
    shared->push_back(WEBKIT_WEB_VIEW(view));
    g_signal_connect(view, "destroy", G_CALLBACK(on_page_view_destroyed), shared);
  }
  return WEBKIT_WEB_VIEW(view);
}

void show_process_end(WebKitWebView* view, const std::string& label) {
  g_signal_connect_data(
      view, "web-process-terminated", G_CALLBACK(on_process_ended), new std::string(label),
      [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags{});
}

}  // namespace shell
