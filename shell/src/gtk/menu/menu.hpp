#pragma once
// Menus and menu items that page script holds by id, the GTK widgets that
// show them, and which menu bar each window carries. Private to the shell;
// main thread only.
//
// - A MenuNode is the one true state of a menu or item. It may be shown in
//   many places at once (the menu bar of every window that uses the
//   application-wide menu, a popup, and for an item several menus); every
//   change is applied to each widget that shows it, and only to those.
// - A submenu is in one menu at a time, so the menus above any node form a
//   chain: the checks on what goes where walk that chain, and the bounds
//   below keep every walk and every widget tree in size.
// - Activating an item goes through the process's menu-activation handler
//   (loop.hpp), so the plug-ins receive it from the loop.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "groups/resources.hpp"
#include "image/image.hpp"
#include "menu/menu_accelerator.hpp"
#include "shell/limits.hpp"
#include "shell/result.hpp"

namespace shell {
class AppState;
class WindowImpl;
}  // namespace shell

namespace shell::gtk {

class MenuRoutes;

enum class MenuKind : std::uint8_t { Menu, Submenu, Item, Check, Icon, Predefined };

enum class PredefinedItem : std::uint8_t {
  Separator,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  Maximize,
  Fullscreen,
  CloseWindow,
  Quit,
};

// Page script's names: "menu", "submenu", "item", "check", "icon",
// "predefined".
std::string_view kind_text(MenuKind kind);
std::optional<MenuKind> kind_from_text(std::string_view text);
// "separator", "undo", "redo", "cut", "copy", "paste", "select_all",
// "minimize", "maximize", "fullscreen", "close_window", "quit".
std::optional<PredefinedItem> predefined_from_text(std::string_view text);
// The label a predefined item shows unless page script gives another.
std::string_view predefined_label(PredefinedItem item);

// What pages may build, all pages together, is bounded in shell/limits.hpp.

class MenuNode final : public Resource {
 public:
  static constexpr std::string_view kind_name = "menu or menu item";

  MenuNode(MenuKind kind, std::string id);
  ~MenuNode() override;
  MenuNode(const MenuNode&) = delete;
  MenuNode& operator=(const MenuNode&) = delete;
  std::string_view kind() const override { return kind_text(menu_kind); }

  const MenuKind menu_kind;
  const std::string id;

  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<Accelerator> accelerator;
  PredefinedItem predefined = PredefinedItem::Separator;
  ResourceId rid = 0;  // the id page script was last given for it

  bool is_container() const {
    return menu_kind == MenuKind::Menu || menu_kind == MenuKind::Submenu;
  }
  bool has_text() const { return menu_kind != MenuKind::Menu; }

  // How many menus and items are alive now.
  static std::size_t alive();
  // How many item widgets show menus now, in every window and context menu.
  static std::size_t widgets_shown();
  // The menu shells that show its children (menus and submenus only).
  std::size_t places() const { return m_places.size(); }

  // The items and submenus in it (menus and submenus only).
  const std::vector<std::shared_ptr<MenuNode>>& children() const { return m_children; }
  // The menu or submenu holding this submenu, or null. A submenu is in one
  // place at a time, so the menus above it form a chain; items may be in many.
  const MenuNode* parent() const { return m_parent; }
  // The outermost menu or submenu above this one (itself when free).
  const MenuNode* root() const;
  // Submenus inside one another from this node down (itself counted when it
  // is a submenu); 0 for items.
  std::size_t depth_below() const { return m_depth; }
  // Items and submenus below it, its submenus' included.
  std::size_t items_below() const { return m_items; }
  // Submenus from this node up to its root, itself included when a submenu.
  std::size_t depth_above() const;

  // Whether it shows an accelerator.
  bool has_shortcut() const;
  // The accelerators showing this node puts into a menu bar: its own and
  // those of every item below it.
  std::size_t shortcuts() const;
  // The accelerators of the fullest menu bar showing this menu now, with
  // `added` more in each place it is shown.
  std::size_t shortcuts_shown(std::size_t added) const;
  // The accelerators of the fullest menu bar showing this item now, once
  // it shows one of its own.
  std::size_t shortcuts_with_own() const;

  // Puts `items` at `position` and shows them wherever this menu is shown.
  // The caller has checked what may go in: no top-level menu, no submenu
  // that is elsewhere or holds this one, the bounds.
  void insert_children(std::size_t position, const std::vector<std::shared_ptr<MenuNode>>& items);
  // Takes the child at `position` out, and its widgets with it.
  std::shared_ptr<MenuNode> remove_child(std::size_t position);
  // The first node with this id below this one, depth first.
  std::shared_ptr<MenuNode> find(std::string_view item_id) const;

  // The image an icon item shows, held while it shows it, or null.
  const std::shared_ptr<ImageResource>& icon() const { return m_icon; }
  // Takes `image` (or none) as the icon, with the small picture every
  // widget shows made once here, whatever the image's size.
  void set_icon(std::shared_ptr<ImageResource> image);

  // Applies text, enabled, checked, accelerator and icon to every widget.
  void attributes_changed();
  // Puts the children into `shell` (with shortcuts in `accel` when given:
  // menu bars; else only on the labels: popups) and keeps them current there.
  void fill(GtkMenuShell* shell, GtkAccelGroup* accel);

  // The widgets showing this node (tests).
  const std::vector<GtkWidget*>& widgets() const { return m_widgets; }

 private:
  // One menu shell showing the children, with their widgets in order.
  struct Place {
    GtkMenuShell* shell;
    GtkAccelGroup* accel;
    std::vector<GtkWidget*> widgets;
  };
  // A submenu's shell still to be filled.
  struct Pending {
    MenuNode* node;
    GtkMenuShell* shell;
    GtkAccelGroup* accel;
  };

  GtkWidget* make_widget(GtkAccelGroup* accel, GtkMenuShell*& submenu);
  void apply(GtkWidget* widget);
  void add_place(GtkMenuShell* shell, GtkAccelGroup* accel, std::vector<Pending>& pending);
  void show_children(std::size_t place, std::size_t first, std::size_t count,
                     std::vector<Pending>& pending);
  static void fill_pending(std::vector<Pending>& pending);
  void child_depth_changed(std::size_t from, std::size_t to);
  void items_changed(std::ptrdiff_t delta);
  static void on_activate(GtkMenuItem* item, gpointer self);
  static void on_widget_destroy(GtkWidget* widget, gpointer self);
  static void on_shell_destroy(GtkWidget* shell, gpointer self);

  std::vector<std::shared_ptr<MenuNode>> m_children;
  MenuNode* m_parent = nullptr;
  std::size_t m_depth = 0;
  std::size_t m_items = 0;
  // The child submenus by their depth_below(), 1 first.
  std::vector<std::uint32_t> m_child_depths;
  std::vector<GtkWidget*> m_widgets;
  std::vector<Place> m_places;
  std::shared_ptr<ImageResource> m_icon;
  GdkPixbuf* m_icon_picture = nullptr;  // owned
  // The table holding this item's route, while it holds one.
  friend class MenuRoutes;
  MenuRoutes* m_routes = nullptr;
};

// The default menu: "File" (Close Window, Quit), "Edit" (Undo, Redo, Cut,
// Copy, Paste, Select All) and "Window" (Minimize, Maximize), each node with
// an id from `next_id`; k_default_menu_objects nodes in all.
inline constexpr std::size_t k_default_menu_objects = 16;
std::shared_ptr<MenuNode> make_default_menu(const std::function<std::string()>& next_id);

// Where a menu's activations go: a function the page that made it put on
// its window object as "_<callback>". Held with the document it was made by:
// once that document is replaced or the web view is gone it receives nothing.
class PageCallback {
 public:
  PageCallback(WebKitWebView* view, std::uint32_t callback);
  ~PageCallback();
  PageCallback(const PageCallback&) = delete;
  PageCallback& operator=(const PageCallback&) = delete;
  // Main thread. False (and nothing sent) when the page has gone.
  bool send(const nlohmann::json& message);
  // Main thread. True while the page that made it is still there and lives
  // in another web view than `view`.
  bool serves_other_view(WebKitWebView* view);
  // Main thread. True when it was made in `view`, or its web view is gone.
  bool made_in_or_gone(WebKitWebView* view);

 private:
  GWeakRef m_view;
  std::uint64_t m_document = 0;
  std::uint32_t m_callback;
};

// Where activations go, by item id: the page callback of the item that last
// named that id with a handler. A route lasts no longer than its item nor
// than its page: it goes when the item is released, when its web view shows
// another document or is destroyed, and when an activation finds its page
// gone.
class MenuRoutes {
 public:
  MenuRoutes() = default;
  ~MenuRoutes();
  MenuRoutes(const MenuRoutes&) = delete;
  MenuRoutes& operator=(const MenuRoutes&) = delete;

  // Main thread. Activations of `item`'s id go to the function "_<callback>"
  // of the page `view` shows now.
  void add(AppState& app, MenuNode& item, WebKitWebView* view, std::uint32_t callback);
  // Main thread. True when `item_id` routes to a page still there in another
  // web view than `view`.
  bool taken_elsewhere(const std::string& item_id, WebKitWebView* view) const;
  // Main thread. Hands an activation to its page.
  void activate(const std::string& item_id);
  // Main thread. Drops the routes made in `view` and those whose web view
  // is gone.
  void drop_view(WebKitWebView* view);

  // How many routes there are: for an id, or in all (tests).
  std::size_t count(const std::string& item_id) const { return m_routes.count(item_id); }
  std::size_t size() const { return m_routes.size(); }

 private:
  friend class MenuNode;
  struct Route {
    MenuNode* item;
    std::unique_ptr<PageCallback> callback;
  };
  using Routes = std::map<std::string, Route>;
  void erase(Routes::iterator route);
  // Called by an item that holds a route as it is released.
  void released(MenuNode& item);

  Routes m_routes;
};

// The menu bars of the windows and the application-wide menu.
class MenuLayer {
 public:
  ~MenuLayer();
  // The page-made application-wide menu; null while the application's own
  // empty menu is in place.
  const std::shared_ptr<MenuNode>& app_menu() const { return m_app_menu; }
  // A window was built: it receives the application-wide menu.
  void window_created(const std::shared_ptr<WindowImpl>& window);
  void window_destroyed(const std::string& label);
  // Replaces the application-wide menu and the bar of every window that has
  // no menu of its own. Gives the previous page-made one, if any.
  std::shared_ptr<MenuNode> set_app_menu(AppState& app, std::shared_ptr<MenuNode> menu);
  // Gives one window its own menu bar. Gives its previous own menu, if any.
  std::shared_ptr<MenuNode> set_window_menu(const std::shared_ptr<WindowImpl>& window,
                                            std::shared_ptr<MenuNode> menu);
  // Whether the menus shown stay within k_max_menu_widgets once `menu`
  // replaces the application-wide menu (every window without a menu of its
  // own) or one window's own bar; the error is the refusal page script gets.
  Result<void> check_app_menu(AppState& app, const MenuNode& menu);
  Result<void> check_window_menu(const std::shared_ptr<WindowImpl>& window, const MenuNode& menu);
  // The menu bar a window shows now (tests); null when it has none.
  GtkWidget* menubar_of(const std::string& label) const;

  // Item or menu id -> the page callback that receives its activations.
  MenuRoutes routes;

 private:
  struct WindowMenu {
    std::weak_ptr<WindowImpl> window;
    GtkWidget* bar = nullptr;  // weak pointer: cleared when GTK destroys it
    GtkAccelGroup* accel = nullptr;
    std::shared_ptr<MenuNode> own;
    const MenuNode* shown = nullptr;  // what the bar shows; null for an empty bar
  };
  // The item widgets the bar of `record` holds now.
  static std::size_t widgets_of(const WindowMenu& record);
  WindowMenu& record_of(const std::shared_ptr<WindowImpl>& window);
  static void show(WindowMenu& record, WindowImpl& window, MenuNode* menu);
  static void unmount(WindowMenu& record, WindowImpl& window);

  std::shared_ptr<MenuNode> m_app_menu;
  std::map<std::string, WindowMenu> m_windows;
};

// The menu group's layer, or null when the group is not registered.
MenuLayer* menu_layer_of(AppState& app);

// Main thread. A new window receives the application-wide menu: its
// shortcut group, then a menu bar at the top of its content box.
void attach_window_menu(AppState& app, const std::shared_ptr<WindowImpl>& window);

// Main thread. Whether `more` item widgets can be shown beside those shown
// now, `freed` of which are about to go; the error is the refusal text.
Result<void> check_menu_widgets(std::size_t more, std::size_t freed = 0);

// Main thread. Shows `menu` as a context menu over `window`, at `position`
// (logical pixels in the window) or at the pointer. It closes when an item
// is chosen or the user dismisses it.
Result<void> popup_menu(MenuNode& menu, GtkWindow* window,
                        std::optional<std::pair<double, double>> position);

}  // namespace shell::gtk
