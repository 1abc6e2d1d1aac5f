#include "web_harness.hpp"

#include <cstdlib>
#include <thread>

#include "bridge/bridge.hpp"
#include "context/app_context.hpp"
#include "groups/command_group.hpp"
#include "lib/dispatch.hpp"
#include "lib/run.hpp"
#include "shell/app.hpp"
#include "support/main_loop.hpp"

namespace bridge_testing {

std::atomic<int> g_dispatched{0};
shell::CommandDispatcher g_inner_dispatcher = velloran::dispatch_command;

namespace {

bool counting_dispatcher(shell::CommandCall& call) {
  ++g_dispatched;
  return g_inner_dispatcher(call);
}

}  // namespace

std::shared_ptr<shell::AppState> WebHarness::make_app() {
  static const bool gtk_ready = gtk_init_check(nullptr, nullptr);
  (void)gtk_ready;
  auto app = std::make_shared<shell::AppState>();
  app->main_thread = std::this_thread::get_id();
  app->context = std::make_unique<shell::ShellContext>(
      velloran::make_app_shell_context(velloran::build_app_context()));
  app->identifier = app->context->identifier;
  app->dispatcher = counting_dispatcher;
  // The shell's command groups, as the application build registers them.
  if (!shell::gtk::register_builtin_groups(*app)) std::abort();
  return app;
}

WebHarness::WebHarness(const std::string& label, std::shared_ptr<shell::AppState> app)
    : m_app(app ? std::move(app) : make_app()) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  m_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(shell::content_scheme);
  webkit_web_context_register_uri_scheme(m_context, scheme.c_str(), on_content_request, this,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(m_context), scheme.c_str());

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  shell::gtk::bridge_prepare(*m_app, ucm, label);
  shell::gtk::add_group_page_scripts(*m_app, ucm);
  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context,
                                        "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  shell::gtk::bridge_attach(*m_app, m_view, label);
  g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);

  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(m_window), 400, 300);
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
  gtk_widget_show_all(m_window);
}

WebHarness::~WebHarness() {
  g_signal_handlers_disconnect_by_data(m_view, this);
  gtk_widget_destroy(m_window);
  testing_support::spin_for(std::chrono::milliseconds(50));
  g_object_unref(m_context);
}

void WebHarness::on_content_request(WebKitURISchemeRequest* request, gpointer self) {
  // Paths under /missing fail as the real scheme fails for a file it lacks,
  // naming the path in the error.
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && g_str_has_prefix(path, "/missing")) {
    gchar* unescaped = g_uri_unescape_string(path, nullptr);
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no built-in file %s",
                                unescaped ? unescaped : path);
    g_free(unescaped);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto& html = static_cast<WebHarness*>(self)->m_content_html;
  GInputStream* stream = g_memory_input_stream_new_from_data(
      g_strdup(html.c_str()), static_cast<gssize>(html.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(html.size()), "text/html");
  g_object_unref(stream);
}

void WebHarness::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<WebHarness*>(self)->m_loaded = true;
}

bool WebHarness::load_html(const std::string& html, const std::string& url) {
  m_loaded = false;
  webkit_web_view_load_html(m_view, html.c_str(), url.c_str());
  return run_until([this] { return m_loaded; });
}

bool WebHarness::load_url(const std::string& url) {
  m_loaded = false;
  webkit_web_view_load_uri(m_view, url.c_str());
  return run_until([this] { return m_loaded; });
}

bool WebHarness::go_back() {
  m_loaded = false;
  webkit_web_view_go_back(m_view);
  return run_until([this] { return m_loaded; });
}

bool WebHarness::reload() {
  m_loaded = false;
  webkit_web_view_reload(m_view);
  return run_until([this] { return m_loaded; });
}

shell::Result<nlohmann::json> run_script(WebKitWebView* view, const std::string& body,
                                         const char* world) {
  struct Outcome {
    bool done = false;
    std::optional<shell::Result<nlohmann::json>> result;
  };
  // Shared with the callback, which may outlive a timed-out wait.
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, world, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> held(
            static_cast<std::shared_ptr<Outcome>*>(data));
        auto& out = **held;
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (value == nullptr) {
          out.result = shell::make_error(error ? error->message : "no result");
          if (error) g_error_free(error);
        } else {
          char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          out.result = json ? nlohmann::json::parse(json) : nlohmann::json(nullptr);
          g_free(json);
          g_object_unref(value);
        }
        out.done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!WebHarness::run_until([&] { return outcome->done; }))
    return shell::make_error("script timed out");
  return std::move(*outcome->result);
}

shell::Result<nlohmann::json> WebHarness::run(const std::string& body, const char* world) {
  return run_script(m_view, body, world);
}

bool WebHarness::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return testing_support::loop_until(done, timeout);
}

}  // namespace bridge_testing
