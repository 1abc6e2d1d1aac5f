// The "menu" command group: menus and menu items held by id, the
// application-wide menu and the windows' own, context menus, and the way
// activations reach the page that made the item.

#include <limits>
#include <unordered_set>
#include <variant>

#include "app/app_state.hpp"
#include "groups/command_group.hpp"
#include "menu/activation.hpp"
#include "menu/menu.hpp"
#include "window/window_impl.hpp"

namespace shell::gtk {

namespace {

using Json = nlohmann::json;
using NodePtr = std::shared_ptr<MenuNode>;

std::string rid_text(std::uint64_t rid) {
  return "resource id " + std::to_string(rid);
}

// What page script receives for a menu or item: its id for later calls, the
// item's own id (the one activations carry) and its kind.
//
// Error texts: what could not be read as the argument asked for (missing,
// of the wrong type, not one of the names allowed) carries the argument
// prefix; what was read but names something absent or unfit is the bare
// text, as in the other groups.
class MenuCall {
 public:
  explicit MenuCall(GroupCall& call) : m_call(call) {}
  GroupCall& call() { return m_call; }
  AppState& app() { return m_call.app; }

  ResourceId keep(const NodePtr& node) {
    node->rid = app().resources.add_to_webview(m_call.webview_id, node);
    return node->rid;
  }

  // A node page script is given again: under the id it holds, or a new one
  // when that id was released.
  Json describe(const NodePtr& node) {
    auto held = node->rid == 0 ? Result<NodePtr>(make_error("none"))
                               : app().resources.get_as<MenuNode>(m_call.webview_id,
                                                                  m_call.webview_label, node->rid);
    if (!held || held->get() != node.get()) keep(node);
    return Json{{"rid", node->rid}, {"id", node->id}, {"kind", kind_text(node->menu_kind)}};
  }

  // The node under the resource id in `key`, or none after rejecting.
  NodePtr node(const char* key) {
    const auto rid = arg_u64(m_call, key);
    if (!rid) return nullptr;
    if (*rid > std::numeric_limits<ResourceId>::max()) {
      reject_arg(m_call, key, "resource id out of range");
      return nullptr;
    }
    return node_of(*rid);
  }

  NodePtr node_of(std::uint64_t rid) {
    auto found = app().resources.get_as<MenuNode>(m_call.webview_id, m_call.webview_label,
                                                  static_cast<ResourceId>(rid));
    if (!found) {
      m_call.reject(found.error().message);
      return nullptr;
    }
    return *found;
  }

  // The node in `key`, which must be a menu or a submenu.
  NodePtr container(const char* key = "rid") {
    auto n = node(key);
    if (n && !n->is_container()) {
      m_call.reject(rid_text(n->rid) + " is " + with_article(kind_text(n->menu_kind)) +
                    ", not a menu or submenu");
      return nullptr;
    }
    return n;
  }

  // The node in `key`, which must be an item (anything but a top-level menu).
  NodePtr item(const char* key = "rid") {
    auto n = node(key);
    if (n && !n->has_text()) {
      m_call.reject(rid_text(n->rid) + " is a menu, not a menu item");
      return nullptr;
    }
    return n;
  }

  // The items listed in `list` as resource ids (the argument `key`), each
  // fit to go into `into` together: no top-level menu, no submenu that is
  // elsewhere or would hold `into`, and the bounds kept.
  std::optional<std::vector<NodePtr>> items(const Json& list, const char* key,
                                            const MenuNode& into) {
    if (!list.is_array()) {
      reject_arg(m_call, key, "expected a list of resource ids");
      return std::nullopt;
    }
    for (const auto& entry : list) {
      if (!entry.is_number_unsigned() || entry.get<std::uint64_t>() > 0xFFFFFFFFu) {
        reject_arg(m_call, key, "expected a list of resource ids, found " + entry.dump());
        return std::nullopt;
      }
    }
    // Walks up from `into` only: the submenus above it form one chain.
    const MenuNode* root = into.root();
    const std::size_t depth_above = into.depth_above();
    std::size_t total = root->items_below();
    std::unordered_set<const MenuNode*> listed;
    std::vector<NodePtr> out;
    out.reserve(list.size());
    for (const auto& entry : list) {
      const std::string rid = rid_text(entry.get<std::uint64_t>());
      auto n = node_of(entry.get<std::uint64_t>());
      if (!n) return std::nullopt;
      if (n->menu_kind == MenuKind::Menu) {
        m_call.reject(rid + " is a menu; only items and submenus go into a menu");
        return std::nullopt;
      }
      if (n->menu_kind == MenuKind::Submenu) {
        if (n.get() == &into || n.get() == root) {
          m_call.reject(rid + " holds the menu it would be added to");
          return std::nullopt;
        }
        if (n->parent() != nullptr) {
          m_call.reject(rid +
                        " is a submenu in a menu already; a submenu is in one menu at a time");
          return std::nullopt;
        }
        if (!listed.insert(n.get()).second) {
          m_call.reject(rid + " is listed twice; a submenu is in one menu at a time");
          return std::nullopt;
        }
        if (depth_above + n->depth_below() > k_max_menu_depth) {
          m_call.reject("submenus nest at most " + std::to_string(k_max_menu_depth) +
                        " deep; adding " + rid + " would make " +
                        std::to_string(depth_above + n->depth_below()));
          return std::nullopt;
        }
      }
      total += 1 + n->items_below();
      if (total > k_max_menu_items) {
        m_call.reject("a menu holds at most " + std::to_string(k_max_menu_items) +
                      " items, its submenus' included; adding " + rid + " would make " +
                      std::to_string(total));
        return std::nullopt;
      }
      out.push_back(std::move(n));
    }
    return out;
  }

  // Whether a menu bar may hold `count` accelerators; rejects when not.
  bool shortcuts_fit(std::size_t count) {
    if (count <= k_max_menu_shortcuts) return true;
    m_call.reject("a menu bar holds at most " + std::to_string(k_max_menu_shortcuts) +
                  " accelerators; this would make " + std::to_string(count));
    return false;
  }

  // Whether a check passed; rejects with its text when not.
  bool fits(const Result<void>& checked) {
    if (checked) return true;
    m_call.reject(checked.error().message);
    return false;
  }

  // Room for `count` more menus and items, or none after rejecting.
  bool room_for(std::size_t count) {
    if (MenuNode::alive() + count <= k_max_menu_objects) return true;
    m_call.reject("too many menus and menu items: at most " + std::to_string(k_max_menu_objects) +
                  " exist at once");
    return false;
  }

  // The window named in "window", or the caller's own.
  std::shared_ptr<WindowImpl> window() {
    const Json label = arg_value(m_call, "window");
    if (!label.is_null()) {
      if (!label.is_string()) {
        reject_arg(m_call, "window", "expected a window label");
        return nullptr;
      }
      auto w = app().find_window(label.get<std::string>());
      if (!w || !w->alive()) {
        m_call.reject("window not found: " + label.get<std::string>());
        return nullptr;
      }
      return w;
    }
    auto w = m_call.window.lock();
    if (!w || !w->alive()) {
      m_call.reject("the calling web view has no window");
      return nullptr;
    }
    return w;
  }

 private:
  GroupCall& m_call;
};

// Reads the optional entries of a "new" call's options.
class Options {
 public:
  Options(GroupCall& call, const Json* options) : m_call(call), m_options(options) {}

  const Json* find(const char* key) const {
    if (m_options == nullptr || !m_options->is_object()) return nullptr;
    auto it = m_options->find(key);
    return it == m_options->end() || it->is_null() ? nullptr : &*it;
  }
  bool wrong(const char* key, const char* expected) {
    reject_arg(m_call, "options", "`" + std::string(key) + "` must be " + expected);
    return false;
  }
  bool string(const char* key, std::optional<std::string>& out) {
    const Json* v = find(key);
    if (v == nullptr) return true;
    if (!v->is_string()) return wrong(key, "a string");
    out = v->get<std::string>();
    return true;
  }
  bool boolean(const char* key, bool& out) {
    const Json* v = find(key);
    if (v == nullptr) return true;
    if (!v->is_boolean()) return wrong(key, "a boolean");
    out = v->get<bool>();
    return true;
  }

 private:
  GroupCall& m_call;
  const Json* m_options;  // null when the call gave none
};

// A shortcut as `value` gives it (null: none). A value that is not text
// carries the argument prefix; text that is no shortcut is refused bare.
std::optional<Accelerator> read_accelerator(GroupCall& call, const char* key, const Json& value,
                                            bool& ok) {
  ok = true;
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) {
    ok = false;
    reject_arg(call, key, "expected a string or null");
    return std::nullopt;
  }
  auto parsed = parse_accelerator(value.get<std::string>());
  if (!parsed) {
    ok = false;
    call.reject(parsed.error().message);
    return std::nullopt;
  }
  return *parsed;
}

// Menus and submenus open others; they take no shortcut of their own.
std::string no_accelerator(MenuKind kind) {
  return with_article(kind_text(kind)) + " has no accelerator";
}

class MenuGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "menu"; }

  MenuLayer& layer() { return m_layer; }

  void handle(GroupCall& call) override {
    static const GroupCommand<MenuGroup, MenuCall> k_commands[] = {
        {"new", by_member<&MenuGroup::make>},
        {"append", by_member<&MenuGroup::append>},
        {"prepend", by_member<&MenuGroup::prepend>},
        {"insert", by_member<&MenuGroup::insert>},
        {"remove", by_member<&MenuGroup::remove>},
        {"remove_at", by_member<&MenuGroup::remove_at>},
        {"items", by_member<&MenuGroup::items>},
        {"get", by_member<&MenuGroup::get>},
        {"popup", by_member<&MenuGroup::popup>},
        {"create_default", by_member<&MenuGroup::create_default>},
        {"set_as_app_menu", by_member<&MenuGroup::set_as_app_menu>},
        {"set_as_window_menu", by_member<&MenuGroup::set_as_window_menu>},
        {"text", by_member<&MenuGroup::text>},
        {"set_text", by_member<&MenuGroup::set_text>},
        {"is_enabled", by_member<&MenuGroup::is_enabled>},
        {"set_enabled", by_member<&MenuGroup::set_enabled>},
        {"set_accelerator", by_member<&MenuGroup::set_accelerator>},
        {"is_checked", by_member<&MenuGroup::is_checked>},
        {"set_checked", by_member<&MenuGroup::set_checked>},
        {"set_icon", by_member<&MenuGroup::set_icon>},
        {"set_as_windows_menu_for_nsapp", by_member<&MenuGroup::other_platform>},
        {"set_as_help_menu_for_nsapp", by_member<&MenuGroup::other_platform>},
    };
    MenuCall menu_call(call);
    answer_from(k_commands, *this, call, menu_call);
  }

  void on_menu_event(const ShellHandle&, const std::string& item_id) override {
    m_layer.routes.activate(item_id);
  }

  void on_window_event(const ShellHandle&, const ShellWindow& window,
                       const ShellWindowEvent& event) override {
    const auto* other = std::get_if<OtherWindowEvent>(&event);
    if (other && *other == OtherWindowEvent::Destroyed) m_layer.window_destroyed(window.label());
  }

 private:
  void make(MenuCall& c) {
    GroupCall& call = c.call();
    const auto kind_name = arg_string(call, "kind");
    if (!kind_name) return;
    const auto kind = kind_from_text(*kind_name);
    if (!kind) {
      reject_arg(call, "kind",
                 "unknown kind \"" + *kind_name +
                     "\", expected menu, submenu, item, check, icon or predefined");
      return;
    }
    // Not copied: its list of items may be page-sized.
    const Json* options = find_arg(call, "options");
    if (options != nullptr && !options->is_null() && !options->is_object()) {
      reject_arg(call, "options", "expected an object");
      return;
    }
    const Json handler = arg_value(call, "handler");
    if (!handler.is_null() &&
        (!handler.is_number_unsigned() || handler.get<std::uint64_t>() > 0xFFFFFFFFu)) {
      reject_arg(call, "handler", "expected a channel number or null");
      return;
    }

    Options read(call, options);
    std::optional<std::string> id, text, predefined_name;
    bool enabled = true, checked = false;
    if (!read.string("id", id) || !read.string("text", text) || !read.boolean("enabled", enabled))
      return;
    if (id && id->empty()) {
      read.wrong("id", "a non-empty string");
      return;
    }
    if (!c.room_for(1)) return;
    auto node = std::make_shared<MenuNode>(*kind, id ? *id : new_menu_id());
    node->text = text.value_or("");
    node->enabled = enabled;

    if (const Json* accel = read.find("accelerator")) {
      if (node->is_container()) {
        call.reject(no_accelerator(*kind));
        return;
      }
      bool ok = false;
      node->accelerator = read_accelerator(call, "options", *accel, ok);
      if (!ok) return;
    }
    std::vector<NodePtr> children;
    switch (*kind) {
      case MenuKind::Check:
        if (!read.boolean("checked", checked)) return;
        node->checked = checked;
        break;
      case MenuKind::Icon:
        if (const Json* icon = read.find("icon")) {
          if (!icon->is_number_unsigned() || icon->get<std::uint64_t>() > 0xFFFFFFFFu) {
            read.wrong("icon", "an image resource id");
            return;
          }
          auto image = c.app().resources.get_as<ImageResource>(
              call.webview_id, call.webview_label,
              static_cast<ResourceId>(icon->get<std::uint64_t>()));
          if (!image) {
            call.reject(image.error().message);
            return;
          }
          node->set_icon(*image);
        }
        break;
      case MenuKind::Predefined: {
        if (!read.string("item", predefined_name)) return;
        const auto which = predefined_name ? predefined_from_text(*predefined_name) : std::nullopt;
        if (!which) {
          read.wrong("item",
                     "one of separator, undo, redo, cut, copy, paste, select_all, minimize, "
                     "maximize, fullscreen, close_window, quit");
          return;
        }
        node->predefined = *which;
        if (!text) node->text = std::string(predefined_label(*which));
        break;
      }
      case MenuKind::Menu:
      case MenuKind::Submenu:
        if (const Json* list = read.find("items")) {
          auto listed = c.items(*list, "options", *node);
          if (!listed) return;
          children = std::move(*listed);
        }
        break;
      case MenuKind::Item:
        break;
    }

    // An item id names where its activations go: another page's live id
    // would take that page's activations, or send it ours.
    if (m_layer.routes.taken_elsewhere(node->id, call.webview)) {
      call.reject("the item id `" + node->id + "` belongs to another page");
      return;
    }
    node->insert_children(0, children);
    if (!handler.is_null() && call.webview != nullptr)
      m_layer.routes.add(call.app, *node, call.webview,
                         static_cast<std::uint32_t>(handler.get<std::uint64_t>()));
    const ResourceId rid = c.keep(node);
    c.call().resolve(Json::array({rid, node->id}));
  }

  void add_items(MenuCall& c, std::optional<std::uint64_t> at) {
    auto menu = c.container();
    if (!menu) return;
    const Json* list = find_arg(c.call(), "items");
    if (list == nullptr || list->is_null()) {
      reject_arg(c.call(), "items", "command " + c.call().command + " missing required key items");
      return;
    }
    auto items = c.items(*list, "items", *menu);
    if (!items) return;
    const std::size_t size = menu->children().size();
    if (at && *at > size) {
      c.call().reject("position " + std::to_string(*at) + " is past the end of a menu of " +
                      std::to_string(size) + " items");
      return;
    }
    std::size_t shortcuts = 0, widgets = 0;
    for (const auto& item : *items) {
      shortcuts += item->shortcuts();
      widgets += 1 + item->items_below();
    }
    if (shortcuts != 0 && !c.shortcuts_fit(menu->shortcuts_shown(shortcuts))) return;
    // Each place showing the menu shows the new items too.
    if (!c.fits(check_menu_widgets(widgets * menu->places()))) return;
    menu->insert_children(at ? static_cast<std::size_t>(*at) : size, *items);
    c.call().resolve(nullptr);
  }

  void append(MenuCall& c) { add_items(c, std::nullopt); }
  void prepend(MenuCall& c) { add_items(c, 0); }
  void insert(MenuCall& c) {
    const auto position = arg_u64(c.call(), "position");
    if (!position) return;
    add_items(c, position);
  }

  void remove(MenuCall& c) {
    auto menu = c.container();
    if (!menu) return;
    auto item = c.node("item");
    if (!item) return;
    const auto& children = menu->children();
    auto it = std::find(children.begin(), children.end(), item);
    if (it == children.end()) {
      c.call().reject(rid_text(item->rid) + " is not in this menu");
      return;
    }
    menu->remove_child(static_cast<std::size_t>(it - children.begin()));
    c.call().resolve(nullptr);
  }

  void remove_at(MenuCall& c) {
    auto menu = c.container();
    if (!menu) return;
    const auto position = arg_u64(c.call(), "position");
    if (!position) return;
    if (*position >= menu->children().size()) {
      c.call().resolve(nullptr);
      return;
    }
    auto removed = menu->remove_child(static_cast<std::size_t>(*position));
    c.call().resolve(c.describe(removed));
  }

  void items(MenuCall& c) {
    auto menu = c.container();
    if (!menu) return;
    Json out = Json::array();
    for (const auto& child : menu->children()) out.push_back(c.describe(child));
    c.call().resolve(out);
  }

  void get(MenuCall& c) {
    auto menu = c.container();
    if (!menu) return;
    const auto id = arg_string(c.call(), "id");
    if (!id) return;
    auto found = menu->find(*id);
    c.call().resolve(found ? c.describe(found) : Json(nullptr));
  }

  void popup(MenuCall& c) {
    auto menu = c.container();
    if (!menu) return;
    std::optional<std::pair<double, double>> at;
    const Json position = arg_value(c.call(), "position");
    if (!position.is_null()) {
      if (!position.is_object() || !position.contains("x") || !position.contains("y") ||
          !position["x"].is_number() || !position["y"].is_number()) {
        reject_arg(c.call(), "position", "expected {x, y} in logical pixels");
        return;
      }
      at = std::pair{position["x"].get<double>(), position["y"].get<double>()};
    }
    auto window = c.window();
    if (!window) return;
    if (!c.fits(check_menu_widgets(menu->items_below()))) return;
    if (auto shown = popup_menu(*menu, window->window, at); !shown) {
      c.call().reject(shown.error().message);
      return;
    }
    c.call().resolve(nullptr);
  }

  void create_default(MenuCall& c) {
    if (!c.room_for(k_default_menu_objects)) return;
    auto menu = make_default_menu([] { return new_menu_id(); });
    const ResourceId rid = c.keep(menu);
    c.call().resolve(Json::array({rid, menu->id}));
  }

  // The previous menu as page script sees it, or null.
  static Json previous(MenuCall& c, const NodePtr& menu) {
    return menu ? c.describe(menu) : Json(nullptr);
  }

  // The menu in "rid", to be shown as a menu bar.
  NodePtr top_menu(MenuCall& c) {
    auto menu = c.node("rid");
    if (menu && menu->menu_kind != MenuKind::Menu) {
      c.call().reject(rid_text(menu->rid) + " is " + with_article(kind_text(menu->menu_kind)) +
                      ", not a menu");
      return nullptr;
    }
    if (menu && !c.shortcuts_fit(menu->shortcuts())) return nullptr;
    return menu;
  }

  void set_as_app_menu(MenuCall& c) {
    auto menu = top_menu(c);
    if (!menu) return;
    AppState& app = c.app();
    if (!c.fits(m_layer.check_app_menu(app, *menu))) return;
    auto old = m_layer.set_app_menu(app, menu);
    c.call().resolve(previous(c, old));
  }

  void set_as_window_menu(MenuCall& c) {
    auto menu = top_menu(c);
    if (!menu) return;
    auto window = c.window();
    if (!window) return;
    if (!c.fits(m_layer.check_window_menu(window, *menu))) return;
    auto old = m_layer.set_window_menu(window, menu);
    c.call().resolve(previous(c, old));
  }

  void text(MenuCall& c) {
    if (auto item = c.item()) c.call().resolve(item->text);
  }

  void set_text(MenuCall& c) {
    auto item = c.item();
    if (!item) return;
    const auto text = arg_string(c.call(), "text");
    if (!text) return;
    item->text = *text;
    item->attributes_changed();
    c.call().resolve(nullptr);
  }

  void is_enabled(MenuCall& c) {
    if (auto item = c.item()) c.call().resolve(item->enabled);
  }

  void set_enabled(MenuCall& c) {
    auto item = c.item();
    if (!item) return;
    const auto enabled = arg_bool(c.call(), "enabled");
    if (!enabled) return;
    item->enabled = *enabled;
    item->attributes_changed();
    c.call().resolve(nullptr);
  }

  void set_accelerator(MenuCall& c) {
    auto item = c.item();
    if (!item) return;
    if (item->is_container()) {
      c.call().reject(no_accelerator(item->menu_kind));
      return;
    }
    const auto* args = c.call().args();
    if (args == nullptr || !args->contains("accelerator")) {
      reject_arg(c.call(), "accelerator",
                 "command set_accelerator missing required key accelerator");
      return;
    }
    bool ok = false;
    auto accel = read_accelerator(c.call(), "accelerator", args->at("accelerator"), ok);
    if (!ok) return;
    if (accel && !c.shortcuts_fit(item->shortcuts_with_own())) return;
    item->accelerator = std::move(accel);
    item->attributes_changed();
    c.call().resolve(nullptr);
  }

  NodePtr of_kind(MenuCall& c, MenuKind kind, const char* what) {
    auto n = c.node("rid");
    if (n && n->menu_kind != kind) {
      c.call().reject(rid_text(n->rid) + " is not " + what);
      return nullptr;
    }
    return n;
  }

  void is_checked(MenuCall& c) {
    if (auto item = of_kind(c, MenuKind::Check, "a check item")) c.call().resolve(item->checked);
  }

  void set_checked(MenuCall& c) {
    auto item = of_kind(c, MenuKind::Check, "a check item");
    if (!item) return;
    const auto checked = arg_bool(c.call(), "checked");
    if (!checked) return;
    item->checked = *checked;
    item->attributes_changed();
    c.call().resolve(nullptr);
  }

  void set_icon(MenuCall& c) {
    auto item = of_kind(c, MenuKind::Icon, "an icon item");
    if (!item) return;
    GroupCall& call = c.call();
    const Json icon = arg_value(call, "icon");
    std::shared_ptr<ImageResource> image;
    if (!icon.is_null()) {
      if (!icon.is_number_unsigned() || icon.get<std::uint64_t>() > 0xFFFFFFFFu) {
        reject_arg(call, "icon", "expected an image resource id or null");
        return;
      }
      auto found = c.app().resources.get_as<ImageResource>(
          call.webview_id, call.webview_label, static_cast<ResourceId>(icon.get<std::uint64_t>()));
      if (!found) {
        call.reject(found.error().message);
        return;
      }
      image = *found;
    }
    item->set_icon(std::move(image));
    item->attributes_changed();
    call.resolve(nullptr);
  }

  void other_platform(MenuCall& c) {
    c.call().reject("Command " + c.call().call.name + " is not supported on this platform");
  }

  MenuLayer m_layer;
};

}  // namespace

MenuLayer* menu_layer_of(AppState& app) {
  auto* group = dynamic_cast<MenuGroup*>(find_group(app, "menu"));
  return group ? &group->layer() : nullptr;
}

std::unique_ptr<CommandGroup> make_menu_group() {
  return std::make_unique<MenuGroup>();
}

}  // namespace shell::gtk
