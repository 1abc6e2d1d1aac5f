#include "bridge_events.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "shell/main_thread.hpp"

namespace shell::gtk {
namespace {

// One code point from UTF-8, or -1 for an ill-formed sequence (one byte).
char32_t next_code_point(std::string_view s, std::size_t& i, bool& ok) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char first = b(i);
  ok = true;
  if (first < 0x80) {
    ++i;
    return first;
  }
  std::size_t width = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
    cp = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    cp = first & 0x0F;
    if (first == 0xE0) lo = 0xA0;
    if (first == 0xED) hi = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    cp = first & 0x07;
    if (first == 0xF0) lo = 0x90;
    if (first == 0xF4) hi = 0x8F;
  }
  if (width == 0 || i + width > s.size()) {
    ok = false;
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < width; ++k) {
    const unsigned char c = b(i + k);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) {
      ok = false;
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += width;
  return cp;
}

bool name_char_allowed(char32_t c) {
  if (c == U'-' || c == U'/' || c == U':' || c == U'_') return true;
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool shows_as_itself(char32_t c) {
  if (c == U' ') return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// The name between double quotes, escaped so that it reads unambiguously.
std::string quoted(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    bool ok = true;
    const char32_t c = next_code_point(s, i, ok);
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (ok && shows_as_itself(c)) {
      out.append(s.substr(start, i - start));
      continue;
    }
    std::string hex;
    for (auto v = static_cast<std::uint32_t>(c); v != 0 || hex.empty(); v >>= 4) {
      hex.insert(hex.begin(), digits[v & 0xF]);
    }
    out += "\\u{" + hex + "}";
  }
  out += '"';
  return out;
}

}  // namespace

Result<void> check_event_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    bool ok = true;
    const char32_t c = next_code_point(name, i, ok);
    if (!ok || !name_char_allowed(c)) {
      return make_error("only alphanumeric, '-', '/', ':', '_' permitted for event names: " +
                        quoted(name));
    }
  }
  return success();
}

Result<void> BridgeEvents::emit(const std::string& event, std::string payload_json) {
  if (auto checked = check_event_name(event); !checked) return checked;
  // The payload goes into a script as a literal: only JSON text may.
  if (!nlohmann::json::accept(payload_json)) {
    return make_error("invalid event payload: not JSON text");
  }

  std::vector<std::pair<std::uint64_t, std::string>> scripts;
  {
    std::lock_guard lock(m_mutex);
    std::string head;
    for (const auto& [id, view] : m_views) {
      const auto it = view.listeners.find(event);
      if (it == view.listeners.end() || it->second.empty()) continue;
      if (head.empty()) {
        head = "(function(b){if(b&&typeof b[" + nlohmann::json(page_dispatch_name()).dump() +
               "]==='function')b[" + nlohmann::json(page_dispatch_name()).dump() + "](" +
               nlohmann::json(event).dump() + ",";
      }
      std::string script = head + payload_json + ",[";
      for (std::size_t k = 0; k < it->second.size(); ++k) {
        if (k) script += ',';
        script += std::to_string(it->second[k]);
      }
      script += "]);})(window.__velloran);";
      scripts.emplace_back(id, std::move(script));
    }
  }
  if (scripts.empty()) return success();

  auto app = m_app.lock();
  if (!app || app->loop_ended.load()) {
    return make_error("runtime error: failed to send message to the webview");
  }
  if (app->on_main_thread()) {
    evaluate(scripts);
  } else {
    std::weak_ptr<BridgeEvents> weak = weak_from_this();
    post_to_main([weak, scripts = std::move(scripts)] {
      if (auto events = weak.lock()) events->evaluate(scripts);
    });
  }
  return success();
}

void BridgeEvents::evaluate(const std::vector<std::pair<std::uint64_t, std::string>>& scripts) {
  for (const auto& [id, script] : scripts) {
    WebKitWebView* view = nullptr;
    {
      std::lock_guard lock(m_mutex);
      const auto it = m_views.find(id);
      if (it != m_views.end()) view = it->second.view;
    }
    if (view == nullptr) continue;
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void BridgeEvents::add_view(std::uint64_t view_id, WebKitWebView* view) {
  std::lock_guard lock(m_mutex);
  m_views[view_id].view = view;
}

void BridgeEvents::remove_view(std::uint64_t view_id) {
  std::lock_guard lock(m_mutex);
  m_views.erase(view_id);
}

void BridgeEvents::clear_listeners(std::uint64_t view_id) {
  std::lock_guard lock(m_mutex);
  if (auto it = m_views.find(view_id); it != m_views.end()) it->second.listeners.clear();
}

void BridgeEvents::listen(std::uint64_t view_id, const std::string& event, std::uint32_t listener) {
  std::lock_guard lock(m_mutex);
  auto it = m_views.find(view_id);
  if (it == m_views.end()) return;
  auto& ids = it->second.listeners[event];
  if (std::find(ids.begin(), ids.end(), listener) == ids.end()) ids.push_back(listener);
}

void BridgeEvents::unlisten(std::uint64_t view_id, const std::string& event,
                            std::uint32_t listener) {
  std::lock_guard lock(m_mutex);
  auto it = m_views.find(view_id);
  if (it == m_views.end()) return;
  auto found = it->second.listeners.find(event);
  if (found == it->second.listeners.end()) return;
  std::erase(found->second, listener);
  if (found->second.empty()) it->second.listeners.erase(found);
}

std::size_t BridgeEvents::listener_count(std::uint64_t view_id, const std::string& event) const {
  std::lock_guard lock(m_mutex);
  auto it = m_views.find(view_id);
  if (it == m_views.end()) return 0;
  auto found = it->second.listeners.find(event);
  return found == it->second.listeners.end() ? 0 : found->second.size();
}

}  // namespace shell::gtk
