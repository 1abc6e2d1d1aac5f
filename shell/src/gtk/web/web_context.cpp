#include "web/web_context.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/context_access.hpp"
#include "shell/guarded.hpp"
#include "web/asset_scheme.hpp"
#include "web/engine_download.hpp"
#include "web/web_process.hpp"

namespace shell {

namespace {

WebContextHook g_hook = nullptr;
bool g_automation_offered = false;

// Serves the context's built-in page files under the content scheme.
void serve_content(AppState* app, WebKitURISchemeRequest* request) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  // Unescaping fails on an escaped NUL: no file has such a name.
  gchar* unescaped = g_uri_unescape_string(raw ? raw : "/", nullptr);
  const bool readable = unescaped != nullptr;
  std::string key = readable ? unescaped : (raw ? raw : "");
  g_free(unescaped);
  std::optional<AssetBytes> asset;
  if (readable) {
    if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
    if (key == "/") key = "/index.html";
    if (app && app->context) asset = context_asset(*app->context, key);
  }
  if (!asset) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no built-in file %s", key.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* owned = new std::vector<std::uint8_t>(std::move(asset->bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(gbytes)),
                                   asset->mime_type.c_str());
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

// A scheme of the application's: each request answered on the loop, with
// the application while it lives (else null).
struct AppScheme {
  std::weak_ptr<AppState> app;
  const char* where;
  void (*serve)(AppState* app, WebKitURISchemeRequest* request);
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const AppScheme*>(data);
  guarded(scheme->where, [&] {
    const auto app = scheme->app.lock();
    scheme->serve(app.get(), request);
  });
}

// Registered as secure and readable across origins, as https is.
void register_scheme(WebKitWebContext* ctx, std::string_view name, AppScheme scheme) {
  const std::string text(name);
  webkit_web_context_register_uri_scheme(ctx, text.c_str(), on_scheme_request,
                                         new AppScheme(std::move(scheme)),
                                         [](gpointer p) { delete static_cast<AppScheme*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, text.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, text.c_str());
}

// Every context the shell makes is made here, so that each is given the same.
WebKitWebContext* new_context(AppState& app, WebKitWebsiteDataManager* manager, bool page_made) {
  WebKitWebContext* ctx = new_engine_context(manager, page_made);
  // The engine's own scroll bars, not the desktop theme's.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_web_context_set_use_system_appearance_for_scrollbars(ctx, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  // Automation only when the switch is set, and only for the first context.
  const char* automation = std::getenv("VELLORAN_WEBVIEW_AUTOMATION");
  bool allow = !g_automation_offered && automation && std::strcmp(automation, "true") == 0;
  g_automation_offered = true;
  webkit_web_context_set_automation_allowed(ctx, allow);
  register_scheme(ctx, content_scheme, {app.weak_from_this(), "content scheme", serve_content});
  // Whatever the scheme's enable flag says; the scope decides what it serves.
  register_scheme(ctx, gtk::asset_scheme, {app.weak_from_this(), "asset scheme", gtk::serve_asset});
  // Not the engine's default destination, which may delete a file of that name.
  handle_engine_downloads(ctx);
  if (g_hook) g_hook(ctx);
  return ctx;
}

}  // namespace

void set_web_context_hook(WebContextHook hook) {
  g_hook = hook;
}

Result<WebKitWebContext*> web_context_for(AppState& app, bool incognito) {
  if (incognito) {
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* ctx = new_context(app, manager, false);
    g_object_unref(manager);
    // Kept for the process like the others, under a key no folder can have.
    std::string key(1, '\n');
    key += std::to_string(app.web_contexts.size());
    app.web_contexts.emplace(std::move(key), ctx);
    return ctx;
  }

  auto dir = app_data_dir(app.handle());
  std::string key = dir ? dir->string() : std::string();
  if (auto it = app.web_contexts.find(key); it != app.web_contexts.end()) return it->second;

  WebKitWebContext* ctx = nullptr;
  if (!dir) {
    // No home directory: the engine's defaults, no cookie file.
    ctx = new_context(app, nullptr, false);
  } else {
    // It holds cookies: private to the user.
    auto made = create_private_directories(*dir);
    if (!made)
      return make_error("cannot create the data folder " + dir->string() + ": " +
                        made.error().message);
    WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", dir->c_str(), nullptr));
    ctx = new_context(app, manager, false);
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager);
    webkit_cookie_manager_set_persistent_storage(cookies, (*dir / "cookies").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
    g_object_unref(manager);
  }
  app.web_contexts.emplace(key, ctx);
  return ctx;
}

Result<WebKitWebContext*> page_web_context(AppState& app) {
  auto main = web_context_for(app, false);
  if (!main) return main;
  // Under a key no folder can have.
  std::string key = "\npages\n";
  if (auto dir = app_data_dir(app.handle())) key += dir->string();
  if (auto it = app.web_contexts.find(key); it != app.web_contexts.end()) return it->second;
  WebKitWebContext* ctx =
      new_context(app, webkit_web_context_get_website_data_manager(*main), true);
  app.web_contexts.emplace(std::move(key), ctx);
  return ctx;
}

}  // namespace shell
