// The window registry of the application state: windows by label, and the
// window that holds a web view.

#include <gtk/gtk.h>

#include "app/app_state.hpp"
#include "window/window_impl.hpp"

namespace shell {

namespace {

// Where a registered window's GTK window keeps its WindowImpl, for code that
// meets the widget only (the menus, the bridge's sender of a view).
GQuark impl_quark() {
  return g_quark_from_static_string("velloran-window-impl");
}

}  // namespace

AppState::AppState() = default;
AppState::~AppState() = default;

void AppState::add_window(std::shared_ptr<WindowImpl> window) {
  if (window->window) g_object_set_qdata(G_OBJECT(window->window), impl_quark(), window.get());
  std::lock_guard lock(m_windows_mutex);
  m_windows[window->label] = std::move(window);
}

void AppState::remove_window(const std::string& label) {
  std::lock_guard lock(m_windows_mutex);
  auto it = m_windows.find(label);
  if (it == m_windows.end()) return;
  if (GtkWindow* window = it->second->window)
    g_object_set_qdata(G_OBJECT(window), impl_quark(), nullptr);
  m_windows.erase(it);
}

std::shared_ptr<WindowImpl> AppState::find_window(const std::string& label) const {
  std::lock_guard lock(m_windows_mutex);
  auto it = m_windows.find(label);
  return it == m_windows.end() ? nullptr : it->second;
}

std::unordered_map<std::string, std::shared_ptr<WindowImpl>> AppState::windows() const {
  std::lock_guard lock(m_windows_mutex);
  return m_windows;
}

std::shared_ptr<WindowImpl> AppState::window_of(WebKitWebView* view) const {
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  if (top == nullptr || !GTK_IS_WINDOW(top)) return nullptr;
  WindowImpl* impl = window_impl_of(GTK_WINDOW(top));
  return impl ? impl->shared_from_this() : nullptr;
}

WindowImpl* window_impl_of(GtkWindow* window) {
  return static_cast<WindowImpl*>(g_object_get_qdata(G_OBJECT(window), impl_quark()));
}

}  // namespace shell
