// The main window's page script in a real web view: pages come from a test
// scheme on this process, console lines reach the test through a message
// handler, and navigations are read from the view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/main_loop.hpp"
#include "utils/page_script.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::loop_until;

const std::map<std::string, std::string> k_pages = {
    {"/target", "<!doctype html><title>target</title><p>target"},
    {"/blank-link",
     R"(<!doctype html><a id="l" href="target" target="_blank"><span id="s">in link</span></a>
        <p id="outside">outside</p>)"},
    {"/capital-blank", R"(<!doctype html><a id="l" href="/target" target="_BLANK">capital</a>)"},
    {"/no-href", R"(<!doctype html><a id="l" target="_blank">no address</a>)"},
    {"/base-blank",
     R"(<!doctype html><html><head><base target="_blank"></head>
        <body><a id="l" href="/target" target="_self">self</a></body></html>)"},
    {"/base-in-body",
     R"(<!doctype html><html><head></head>
        <body><base target="_blank"><a id="l" href="/target" target="_BLANK">x</a></body></html>)"},
    {"/frame",
     R"(<!doctype html><iframe id="f" srcdoc='<a id="l" href="/target" target="_blank">in frame</a>'>
        </iframe>)"},
};

// Runs before the page script: keeps each console line and posts it, so
// lines written just before a navigation still arrive.
constexpr const char* k_console_recorder = R"(
(() => {
  const show = (v) => v === null ? "null" : v === undefined ? "undefined"
      : v instanceof Element ? v.tagName + (v.id ? "#" + v.id : "") : String(v);
  const log = console.log.bind(console);
  console.log = (...args) => {
    window.webkit.messageHandlers.log.postMessage(args.map(show).join(" "));
    log(...args);
  };
})();
)";

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  auto it = k_pages.find(path);
  if (it == k_pages.end()) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  GInputStream* s = g_memory_input_stream_new_from_data(
      g_strdup(it->second.c_str()), static_cast<gssize>(it->second.size()), g_free);
  webkit_uri_scheme_request_finish(request, s, static_cast<gint64>(it->second.size()), "text/html");
  g_object_unref(s);
}

class PageScript : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) return;
    s_context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(s_context, "vtest", serve_page, nullptr, nullptr);
  }

  void SetUp() override {
    if (!s_context) GTEST_SKIP() << "needs the test session's display";
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-received::log", G_CALLBACK(on_log), this);
    webkit_user_content_manager_register_script_message_handler(ucm, "log");
    for (const char* source : {k_console_recorder, velloran_script().c_str()}) {
      WebKitUserScript* script =
          webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, script);
      webkit_user_script_unref(script);
    }
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s_context,
                                          "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    g_object_ref_sink(m_view);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    m_window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    gtk_widget_show_all(m_window);
  }

  void TearDown() override {
    if (m_window) gtk_widget_destroy(m_window);
    if (m_view) g_object_unref(m_view);
  }

  static const std::string& velloran_script() {
    static const std::string text(velloran::page_script());
    return text;
  }

  static void on_log(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_string(value);
    static_cast<PageScript*>(self)->m_lines.emplace_back(text);
    g_free(text);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      static_cast<PageScript*>(self)->m_navigations.emplace_back(
          webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED)
      static_cast<PageScript*>(self)->m_finished.emplace_back(webkit_web_view_get_uri(view));
  }

  void open(const std::string& path) {
    m_finished.clear();
    webkit_web_view_load_uri(m_view, ("vtest://site" + path).c_str());
    ASSERT_TRUE(loop_until([&] { return !m_finished.empty(); }, 60s)) << path;
    m_finished.clear();
    m_lines.clear();
    m_navigations.clear();
  }

  // Returns once the page has run a task queued after everything the last
  // script started: a navigation that script asked for, at once or from a
  // timer of its own, has asked the view for its policy by then.
  void settle() {
    struct Out {
      bool done = false;
    } out;
    const std::string body = "await new Promise(function (r) { setTimeout(r, 0); }); return 0;";
    webkit_web_view_call_async_javascript_function(
        m_view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer p) {
          GError* error = nullptr;
          if (JSCValue* v =
                  webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error))
            g_object_unref(v);
          g_clear_error(&error);
          static_cast<Out*>(p)->done = true;
        },
        &out);
    ASSERT_TRUE(loop_until([&] { return out.done; }, 60s));
  }

  // The script's result as text.
  std::string eval(const std::string& code) {
    struct Out {
      bool done = false;
      std::string text;
    } out;
    webkit_web_view_evaluate_javascript(
        m_view, code.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer p) {
          auto* o = static_cast<Out*>(p);
          GError* error = nullptr;
          JSCValue* v =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error);
          if (v) {
            gchar* t = jsc_value_to_string(v);
            o->text = t;
            g_free(t);
            g_object_unref(v);
          } else {
            o->text = std::string("error: ") + (error ? error->message : "?");
            g_clear_error(&error);
          }
          o->done = true;
        },
        &out);
    loop_until([&] { return out.done; }, 60s);
    return out.text;
  }

  std::string uri() const { return webkit_web_view_get_uri(m_view); }

  static inline WebKitWebContext* s_context = nullptr;
  GtkWidget* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  std::vector<std::string> m_lines;
  std::vector<std::string> m_finished;
  std::vector<std::string> m_navigations;  // every navigation the view was asked to allow
};

struct ClickCase {
  const char* name;
  const char* page;
  const char* click;  // script that clicks
  std::vector<std::string> lines;
  bool taken_over;  // the main window then loads /target
};

const ClickCase k_clicks[] = {
    {"blank_link_relative_address",
     "/blank-link",
     "document.getElementById('s').click()",
     {"origin A#l null", "handle origin A#l"},
     true},
    {"outside_any_link",
     "/blank-link",
     "document.getElementById('outside').click()",
     {"origin null null", "not handle origin null"},
     false},
    {"target_in_capitals",
     "/capital-blank",
     "document.getElementById('l').click()",
     {"origin A#l null", "not handle origin A#l"},
     false},
    {"link_without_address",
     "/no-href",
     "document.getElementById('l').click()",
     {"origin A#l null", "not handle origin A#l"},
     false},
    {"base_target_blank_in_head",
     "/base-blank",
     "document.getElementById('l').click()",
     {"origin A#l BASE", "handle origin A#l"},
     true},
    {"base_target_blank_in_body",
     "/base-in-body",
     "document.getElementById('l').click()",
     {"origin A#l null", "not handle origin A#l"},
     false},
    {"link_inside_a_frame",
     "/frame",
     "document.getElementById('f').contentDocument.getElementById('l').click()",
     {},
     false},
};

void PrintTo(const ClickCase& c, std::ostream* os) {
  *os << c.name;
}

class PageScriptClick : public PageScript, public testing::WithParamInterface<ClickCase> {};

TEST_P(PageScriptClick, TakesOverOnlyNewWindowLinksOfTheTopDocument) {
  const ClickCase& c = GetParam();
  open(c.page);
  std::string before = uri();
  eval(std::string(c.click) + "; 'clicked'");
  if (c.taken_over) {
    EXPECT_TRUE(loop_until([&] { return !m_finished.empty(); }, 60s)) << "no navigation";
    EXPECT_EQ(uri(), "vtest://site/target");
  } else {
    settle();
    EXPECT_EQ(m_navigations, std::vector<std::string>{});
    EXPECT_TRUE(m_finished.empty());
    EXPECT_EQ(uri(), before);
  }
  EXPECT_EQ(m_lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Table, PageScriptClick, testing::ValuesIn(k_clicks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageScript, WindowOpenWithAnAddressLoadsItInTheMainWindow) {
  open("/blank-link");
  EXPECT_EQ(eval("String(window.open('target', '_blank', 'width=10'))"), "undefined");
  ASSERT_TRUE(loop_until([&] { return !m_finished.empty(); }, 60s));
  EXPECT_EQ(uri(), "vtest://site/target");
  EXPECT_EQ(m_lines, (std::vector<std::string>{"open target _blank width=10"}));
}

TEST_F(PageScript, WindowOpenWithoutAnAddressLoadsNothing) {
  open("/blank-link");
  EXPECT_EQ(eval("String(window.open()) + String(window.open(''))"), "undefinedundefined");
  settle();
  EXPECT_EQ(m_navigations, std::vector<std::string>{});
  EXPECT_TRUE(m_finished.empty());
  EXPECT_EQ(uri(), "vtest://site/blank-link");
  EXPECT_EQ(m_lines, (std::vector<std::string>{"open undefined undefined undefined",
                                               "open  undefined undefined"}));
}

TEST_F(PageScript, LeavesItsNamesInThePageButNotInFrames) {
  open("/frame");
  EXPECT_EQ(eval("typeof hookClick"), "function");
  EXPECT_EQ(eval("typeof document.getElementById('f').contentWindow.eval('typeof hookClick')"),
            "string");
  EXPECT_EQ(eval("document.getElementById('f').contentWindow.eval('typeof hookClick')"),
            "undefined");
  EXPECT_EQ(eval("String(document.getElementById('f').contentWindow.open === window.open)"),
            "false");
}

TEST(PageScriptText, IsTheFileKeptWithTheSources) {
  std::string_view text = velloran::page_script();
  EXPECT_EQ(text.substr(0, 2), "//");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\t'), std::string_view::npos);
  EXPECT_NE(text.find("const hookClick"), std::string_view::npos);
  EXPECT_NE(text.find("{ capture: true }"), std::string_view::npos);
}

}  // namespace
