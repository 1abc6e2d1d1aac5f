#include "utils/window_settings.hpp"

#include <cstdlib>
#include <set>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/site.hpp"

namespace velloran {

namespace {

using nlohmann::json;
using shell::WindowSettings;

// Which JSON kinds a loosely typed setting accepts.
enum Kinds : unsigned { kString = 1, kBool = 2, kObject = 4, kArray = 8, kNumber = 16 };

struct Loose {
  json WindowSettings::*member;
  unsigned kinds;
};

using Target =
    std::variant<bool WindowSettings::*, double WindowSettings::*, std::string WindowSettings::*,
                 std::optional<std::string> WindowSettings::*,
                 std::optional<double> WindowSettings::*, std::optional<bool> WindowSettings::*,
                 Loose>;

struct Setting {
  std::string_view key;
  Target target;
};

using S = WindowSettings;
const Setting k_settings[] = {
    {"label", &S::label},
    {"title", &S::title},
    {"url", &S::url},
    {"userAgent", &S::user_agent},
    {"width", &S::width},
    {"height", &S::height},
    {"x", &S::x},
    {"y", &S::y},
    {"theme", Loose{&S::theme, kString}},
    {"resizable", &S::resizable},
    {"fullscreen", &S::fullscreen},
    {"maximized", &S::maximized},
    {"minWidth", &S::min_width},
    {"minHeight", &S::min_height},
    {"maxWidth", &S::max_width},
    {"maxHeight", &S::max_height},
    {"decorations", &S::decorations},
    {"transparent", &S::transparent},
    {"titleBarStyle", Loose{&S::title_bar_style, kString}},
    {"visible", &S::visible},
    {"focus", &S::focus},
    {"closable", &S::closable},
    {"minimizable", &S::minimizable},
    {"maximizable", &S::maximizable},
    {"alwaysOnTop", &S::always_on_top},
    {"alwaysOnBottom", &S::always_on_bottom},
    {"center", &S::center},
    {"shadow", &S::shadow},
    {"skipTaskbar", &S::skip_taskbar},
    {"tabbingIdentifier", &S::tabbing_identifier},
    {"parent", &S::parent},
    {"dragDropEnabled", &S::drag_drop_enabled},
    {"browserExtensionsEnabled", &S::browser_extensions_enabled},
    {"devtools", &S::devtools},
    {"contentProtected", &S::content_protected},
    {"hiddenTitle", &S::hidden_title},
    {"incognito", &S::incognito},
    {"proxyUrl", &S::proxy_url},
    {"useHttpsScheme", &S::use_https_scheme},
    {"zoomHotkeysEnabled", &S::zoom_hotkeys_enabled},
    {"acceptFirstMouse", &S::accept_first_mouse},
    {"create", &S::create},
    {"backgroundColor", Loose{&S::background_color, kString | kArray}},
    {"backgroundThrottling", Loose{&S::background_throttling, kString}},
    {"javascriptDisabled", &S::javascript_disabled},
    {"preventOverflow", Loose{&S::prevent_overflow, kBool | kObject}},
    {"focusable", &S::focusable},
    {"visibleOnAllWorkspaces", &S::visible_on_all_workspaces},
    {"windowClassname", &S::window_classname},
    {"trafficLightPosition", Loose{&S::traffic_light_position, kObject}},
    {"additionalBrowserArgs", &S::additional_browser_args},
    {"windowEffects", Loose{&S::window_effects, kObject}},
    {"allowLinkPreview", &S::allow_link_preview},
    {"disableInputAccessoryView", &S::disable_input_accessory_view},
};

unsigned kind_of(const json& v) {
  if (v.is_string()) return kString;
  if (v.is_boolean()) return kBool;
  if (v.is_object()) return kObject;
  if (v.is_array()) return kArray;
  if (v.is_number()) return kNumber;
  return 0;
}

shell::Error wrong_type(std::string_view key, const json& value, std::string_view expected) {
  return shell::make_error("invalid type: " + std::string(value.type_name()) + " for `" +
                           std::string(key) + "`, expected " + std::string(expected));
}

// Stores one member; an error names the key.
shell::Result<void> assign(S& out, const Setting& setting, const json& v) {
  const std::string_view key = setting.key;
  struct Visitor {
    S& out;
    std::string_view key;
    const json& v;
    shell::Result<void> operator()(bool S::*m) const {
      if (!v.is_boolean()) return wrong_type(key, v, "a boolean");
      out.*m = v.get<bool>();
      return shell::success();
    }
    shell::Result<void> operator()(double S::*m) const {
      if (!v.is_number()) return wrong_type(key, v, "a number");
      out.*m = v.get<double>();
      return shell::success();
    }
    shell::Result<void> operator()(std::string S::*m) const {
      if (!v.is_string()) return wrong_type(key, v, "a string");
      out.*m = v.get<std::string>();
      return shell::success();
    }
    shell::Result<void> operator()(std::optional<std::string> S::*m) const {
      if (v.is_null()) return (out.*m).reset(), shell::success();
      if (!v.is_string()) return wrong_type(key, v, "a string or null");
      out.*m = v.get<std::string>();
      return shell::success();
    }
    shell::Result<void> operator()(std::optional<double> S::*m) const {
      if (v.is_null()) return (out.*m).reset(), shell::success();
      if (!v.is_number()) return wrong_type(key, v, "a number or null");
      out.*m = v.get<double>();
      return shell::success();
    }
    shell::Result<void> operator()(std::optional<bool> S::*m) const {
      if (v.is_null()) return (out.*m).reset(), shell::success();
      if (!v.is_boolean()) return wrong_type(key, v, "a boolean or null");
      out.*m = v.get<bool>();
      return shell::success();
    }
    shell::Result<void> operator()(Loose loose) const {
      if (!v.is_null() && !(kind_of(v) & loose.kinds))
        return wrong_type(key, v, "another kind of value");
      out.*(loose.member) = v;
      return shell::success();
    }
  };
  bool non_optional = std::holds_alternative<bool S::*>(setting.target) ||
                      std::holds_alternative<double S::*>(setting.target) ||
                      std::holds_alternative<std::string S::*>(setting.target);
  if (v.is_null() && non_optional)
    return shell::make_error("invalid type: null for `" + std::string(key) + "`, expected a value");
  return std::visit(Visitor{out, key, v}, setting.target);
}

shell::WindowUrlKind classify_url(std::string_view url) {
  // A scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
  std::size_t colon = url.find(':');
  bool scheme = colon != std::string_view::npos && colon > 0 &&
                std::isalpha(static_cast<unsigned char>(url[0]));
  for (std::size_t i = 1; scheme && i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    scheme = std::isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  if (!scheme) return shell::WindowUrlKind::AppPath;
  std::string name;
  for (char c : url.substr(0, colon)) name += static_cast<char>(std::tolower(c));
  return name == "https" || name == "http" ? shell::WindowUrlKind::Remote
                                           : shell::WindowUrlKind::Scheme;
}

}  // namespace

std::string builtin_window_settings() {
  return R"({"label":"main","title":"Velloran","url":"https://)" + configured_site_host() +
         R"(/","userAgent":"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36","width":800,"height":600,"theme":null,"resizable":true,"fullscreen":false,"maximized":false,"minWidth":400,"minHeight":300,"maxWidth":1920,"maxHeight":1080,"decorations":true,"transparent":false,"titleBarStyle":"Visible","visible":false,"focus":true,"closable":true,"minimizable":true,"maximizable":true,"alwaysOnTop":false,"alwaysOnBottom":false,"center":false,"shadow":true,"skipTaskbar":false,"tabbingIdentifier":null,"parent":null,"dragDropEnabled":true,"browserExtensionsEnabled":false,"devtools":true,"contentProtected":false,"hiddenTitle":false,"incognito":false,"proxyUrl":null,"useHttpsScheme":false,"zoomHotkeysEnabled":false,"acceptFirstMouse":false,"create":false,"backgroundColor":null,"backgroundThrottling":null,"javascriptDisabled":false})";
}

shell::Result<WindowSettings> parse_window_settings(std::string_view text) {
  // The DOM keeps the last of two equal keys; the callback sees every key
  // first, so duplicates are caught here.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception& e) {
    return shell::make_error(e.what());
  }
  if (!duplicate.empty()) return shell::make_error("duplicate field `" + duplicate + "`");
  if (!doc.is_object())
    return shell::make_error(std::string("invalid type: ") + doc.type_name() +
                             ", expected the window settings object");

  WindowSettings out;
  for (const auto& [key, value] : doc.items()) {
    const Setting* setting = nullptr;
    for (const auto& s : k_settings)
      if (s.key == key) setting = &s;
    if (!setting) return shell::make_error("unknown field `" + key + "`");
    if (auto r = assign(out, *setting, value); !r) return std::move(r).take_error();
  }
  out.url_kind = classify_url(out.url);
  return out;
}

}  // namespace velloran
