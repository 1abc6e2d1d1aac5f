// The window registry of the application state: windows by label, and the
// window that holds a web view.

#include <gtk/gtk.h>

#include "app/app_state.hpp"
#include "window/window_impl.hpp"

namespace shell {

AppState::AppState() = default;
AppState::~AppState() = default;

void AppState::add_window(std::shared_ptr<WindowImpl> window) {
  std::lock_guard lock(m_windows_mutex);
  m_windows[window->label] = std::move(window);
}

void AppState::remove_window(const std::string& label) {
  std::lock_guard lock(m_windows_mutex);
  m_windows.erase(label);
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
  std::lock_guard lock(m_windows_mutex);
  for (const auto& [label, w] : m_windows)
    if (w->window == GTK_WINDOW(top)) return w;
  return nullptr;
}

}  // namespace shell
