#include "groups/resources.hpp"

#include "image/image.hpp"

namespace shell::gtk {

namespace {

std::string unknown(ResourceId id) {
  return "resource id " + std::to_string(id) + " not found";
}

}  // namespace

std::string with_article(std::string_view kind) {
  const bool vowel =
      !kind.empty() && std::string_view("aeiou").find(kind.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(kind);
}

ResourceRegistry::ResourceRegistry()
    : m_image_pixels(std::make_shared<Budget>(k_image_budget_pixels)) {}

ResourceId ResourceRegistry::next_id() {
  // Ids are never reused within a run; wrapping would take 4 billion objects.
  return m_next++;
}

ResourceId ResourceRegistry::add_to_app(std::shared_ptr<Resource> r) {
  std::lock_guard lock(m_mutex);
  const ResourceId id = next_id();
  m_app.emplace(id, std::move(r));
  return id;
}

ResourceId ResourceRegistry::add_to_window(const std::string& label, std::shared_ptr<Resource> r) {
  std::lock_guard lock(m_mutex);
  const ResourceId id = next_id();
  m_windows[label].emplace(id, std::move(r));
  return id;
}

ResourceId ResourceRegistry::add_to_webview(std::uint64_t webview_id, std::shared_ptr<Resource> r) {
  std::lock_guard lock(m_mutex);
  const ResourceId id = next_id();
  m_webviews[webview_id].emplace(id, std::move(r));
  return id;
}

Result<ResourceId> ResourceRegistry::add_to_live_webview(std::uint64_t webview_id,
                                                         std::shared_ptr<Resource> r) {
  std::lock_guard lock(m_mutex);
  if (m_dropped.contains(webview_id)) return make_error("the web view is gone");
  const ResourceId id = next_id();
  m_webviews[webview_id].emplace(id, std::move(r));
  return id;
}

Result<std::shared_ptr<Resource>> ResourceRegistry::get(std::uint64_t webview_id,
                                                        const std::string& window_label,
                                                        ResourceId id) const {
  std::lock_guard lock(m_mutex);
  if (auto view = m_webviews.find(webview_id); view != m_webviews.end()) {
    if (auto it = view->second.find(id); it != view->second.end()) return it->second;
  }
  if (auto window = m_windows.find(window_label); window != m_windows.end()) {
    if (auto it = window->second.find(id); it != window->second.end()) return it->second;
  }
  if (auto it = m_app.find(id); it != m_app.end()) return it->second;
  return make_error(unknown(id));
}

Result<void> ResourceRegistry::close(std::uint64_t webview_id, ResourceId id) {
  std::shared_ptr<Resource> released;
  {
    std::lock_guard lock(m_mutex);
    if (auto view = m_webviews.find(webview_id); view != m_webviews.end()) {
      if (auto it = view->second.find(id); it != view->second.end()) {
        released = std::move(it->second);
        view->second.erase(it);
      }
    }
    if (!released) {
      for (const auto& [other, table] : m_webviews) {
        if (other != webview_id && table.contains(id))
          return make_error("resource id " + std::to_string(id) +
                            " belongs to another web view and was not closed");
      }
      return make_error(unknown(id));
    }
  }
  // Released outside the lock: a destructor may reach the registry.
  released.reset();
  return success();
}

void ResourceRegistry::drop_webview(std::uint64_t webview_id) {
  Table gone;
  {
    std::lock_guard lock(m_mutex);
    m_dropped.insert(webview_id);
    auto it = m_webviews.find(webview_id);
    if (it == m_webviews.end()) return;
    gone = std::move(it->second);
    m_webviews.erase(it);
  }
}

void ResourceRegistry::release_all() {
  Table app;
  std::map<std::string, Table> windows;
  std::map<std::uint64_t, Table> webviews;
  {
    std::lock_guard lock(m_mutex);
    app = std::move(m_app);
    windows = std::move(m_windows);
    webviews = std::move(m_webviews);
    m_app.clear();
    m_windows.clear();
    m_webviews.clear();
  }
  app.clear();
  windows.clear();
  webviews.clear();
}

std::size_t ResourceRegistry::count(Owner owner, const std::string& window_label,
                                    std::uint64_t webview_id) const {
  std::lock_guard lock(m_mutex);
  switch (owner) {
    case Owner::App:
      return m_app.size();
    case Owner::Window: {
      auto it = m_windows.find(window_label);
      return it == m_windows.end() ? 0 : it->second.size();
    }
    case Owner::Webview: {
      auto it = m_webviews.find(webview_id);
      return it == m_webviews.end() ? 0 : it->second.size();
    }
  }
  return 0;
}

}  // namespace shell::gtk
