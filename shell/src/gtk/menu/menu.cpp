#include "menu/menu.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "app/app_state.hpp"
#include "app/when_destroyed.hpp"
#include "groups/command_group.hpp"
#include "image/pixbuf.hpp"
#include "menu/activation.hpp"
#include "shell/guarded.hpp"
#include "window/window_impl.hpp"

namespace shell::gtk {

namespace {

constexpr const char* k_label = "velloran-menu-label";
constexpr const char* k_image = "velloran-menu-image";
constexpr const char* k_accel = "velloran-menu-accel";
constexpr const char* k_accel_key = "velloran-menu-accel-key";
constexpr const char* k_accel_mods = "velloran-menu-accel-mods";
constexpr const char* k_document = "velloran-menu-document";
constexpr const char* k_index = "velloran-menu-index";

constexpr std::array<std::pair<MenuKind, std::string_view>, 6> k_kinds{{
    {MenuKind::Menu, "menu"},
    {MenuKind::Submenu, "submenu"},
    {MenuKind::Item, "item"},
    {MenuKind::Check, "check"},
    {MenuKind::Icon, "icon"},
    {MenuKind::Predefined, "predefined"},
}};

struct PredefinedInfo {
  PredefinedItem item;
  std::string_view name;
  std::string_view label;
  std::string_view accelerator;
};

constexpr std::array<PredefinedInfo, 12> k_predefined{{
    {PredefinedItem::Separator, "separator", "", ""},
    {PredefinedItem::Undo, "undo", "Undo", "Ctrl+Z"},
    {PredefinedItem::Redo, "redo", "Redo", "Ctrl+Shift+Z"},
    {PredefinedItem::Cut, "cut", "Cut", "Ctrl+X"},
    {PredefinedItem::Copy, "copy", "Copy", "Ctrl+C"},
    {PredefinedItem::Paste, "paste", "Paste", "Ctrl+V"},
    {PredefinedItem::SelectAll, "select_all", "Select All", "Ctrl+A"},
    {PredefinedItem::Minimize, "minimize", "Minimize", ""},
    {PredefinedItem::Maximize, "maximize", "Maximize", ""},
    {PredefinedItem::Fullscreen, "fullscreen", "Fullscreen", ""},
    {PredefinedItem::CloseWindow, "close_window", "Close Window", "Ctrl+W"},
    {PredefinedItem::Quit, "quit", "Quit", "Ctrl+Q"},
}};

const PredefinedInfo& info_of(PredefinedItem item) {
  for (const auto& info : k_predefined)
    if (info.item == item) return info;
  return k_predefined[0];
}

GdkModifierType gdk_modifiers(std::uint8_t m) {
  int out = 0;
  if (m & Accelerator::Shift) out |= GDK_SHIFT_MASK;
  if (m & Accelerator::Control) out |= GDK_CONTROL_MASK;
  if (m & Accelerator::Alt) out |= GDK_MOD1_MASK;
  if (m & Accelerator::Super) out |= GDK_SUPER_MASK;
  return GdkModifierType(out);
}

// The window a menu item belongs to: up through its menus' attach widgets.
GtkWindow* owner_window(GtkWidget* widget) {
  GtkWidget* w = widget;
  while (w != nullptr) {
    if (GTK_IS_MENU(w)) {
      w = gtk_menu_get_attach_widget(GTK_MENU(w));
      continue;
    }
    if (GTK_IS_WINDOW(w) && gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_TOPLEVEL)
      return GTK_WINDOW(w);
    w = gtk_widget_get_parent(w);
  }
  return nullptr;
}

WebKitWebView* web_view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l && !found; l = l->next) found = web_view_in(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

void run_predefined(PredefinedItem item, GtkWidget* widget) {
  GtkWindow* window = owner_window(widget);
  if (window == nullptr) return;
  const char* editing = nullptr;
  switch (item) {
    case PredefinedItem::Separator:
      return;
    case PredefinedItem::Undo:
      editing = WEBKIT_EDITING_COMMAND_UNDO;
      break;
    case PredefinedItem::Redo:
      editing = WEBKIT_EDITING_COMMAND_REDO;
      break;
    case PredefinedItem::Cut:
      editing = WEBKIT_EDITING_COMMAND_CUT;
      break;
    case PredefinedItem::Copy:
      editing = WEBKIT_EDITING_COMMAND_COPY;
      break;
    case PredefinedItem::Paste:
      editing = WEBKIT_EDITING_COMMAND_PASTE;
      break;
    case PredefinedItem::SelectAll:
      editing = WEBKIT_EDITING_COMMAND_SELECT_ALL;
      break;
    case PredefinedItem::Minimize:
      gtk_window_iconify(window);
      return;
    case PredefinedItem::Maximize:
      toggle_maximized(window);
      return;
    case PredefinedItem::Fullscreen:
      if (WindowImpl* w = window_impl_of(window)) toggle_fullscreen(*w);
      return;
    case PredefinedItem::CloseWindow:
      gtk_window_close(window);
      return;
    case PredefinedItem::Quit: {
      // Every toplevel of the application is asked to close, as if the user
      // closed each; the loop ends when the last one is gone.
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next) {
        GtkWindow* w = GTK_WINDOW(l->data);
        if (gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL &&
            gtk_widget_get_visible(GTK_WIDGET(w)))
          gtk_window_close(w);
      }
      g_list_free(all);
      return;
    }
  }
  if (WebKitWebView* view = web_view_in(GTK_WIDGET(window)))
    webkit_web_view_execute_editing_command(view, editing);
}

// The picture a menu shows for `image`: menu icons are small, and a larger
// image is shrunk to the menu's size.
GdkPixbuf* menu_picture(const ImageResource& image) {
  constexpr std::uint32_t size = 16;
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4)
    return nullptr;
  const bool shrink = image.width > size || image.height > size;
  const std::uint32_t width = shrink ? size : image.width;
  const std::uint32_t height = shrink ? size : image.height;
  if (!shrink) return pixbuf_from_rgba(image.rgba, width, height);
  return pixbuf_from_rgba(resize_rgba(image, width, height), width, height);
}

}  // namespace

std::string_view kind_text(MenuKind kind) {
  for (const auto& [k, text] : k_kinds)
    if (k == kind) return text;
  return "item";
}

std::optional<MenuKind> kind_from_text(std::string_view text) {
  for (const auto& [k, name] : k_kinds)
    if (name == text) return k;
  return std::nullopt;
}

std::optional<PredefinedItem> predefined_from_text(std::string_view text) {
  for (const auto& info : k_predefined)
    if (info.name == text) return info.item;
  return std::nullopt;
}

std::string_view predefined_label(PredefinedItem item) {
  return info_of(item).label;
}

// ---- MenuNode ---------------------------------------------------------------

namespace {

std::size_t g_alive = 0;    // main thread only
std::size_t g_widgets = 0;  // item widgets alive; main thread only

void on_counted_widget_destroy(GtkWidget*, gpointer) {
  --g_widgets;
}

// A widget's place in its node's list, so it leaves that list at once.
std::size_t widget_index(GtkWidget* widget) {
  return GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(widget), k_index));
}
void set_widget_index(GtkWidget* widget, std::size_t index) {
  g_object_set_data(G_OBJECT(widget), k_index, GSIZE_TO_POINTER(index));
}

}  // namespace

MenuNode::MenuNode(MenuKind kind, std::string id) : menu_kind(kind), id(std::move(id)) {
  if (kind == MenuKind::Submenu) m_depth = 1;
  ++g_alive;
}

MenuNode::~MenuNode() {
  --g_alive;
  if (m_icon_picture) g_object_unref(m_icon_picture);
  if (m_routes != nullptr) m_routes->released(*this);
  for (const auto& child : m_children)
    if (child->m_parent == this) child->m_parent = nullptr;
  for (GtkWidget* w : m_widgets) g_signal_handlers_disconnect_by_data(w, this);
  for (const Place& p : m_places) g_signal_handlers_disconnect_by_data(p.shell, this);
}

void MenuNode::set_icon(std::shared_ptr<ImageResource> image) {
  if (m_icon_picture) g_object_unref(m_icon_picture);
  m_icon_picture = image ? menu_picture(*image) : nullptr;
  m_icon = std::move(image);
}

std::size_t MenuNode::alive() {
  return g_alive;
}

std::size_t MenuNode::widgets_shown() {
  return g_widgets;
}

Result<void> check_menu_widgets(std::size_t more, std::size_t freed) {
  const std::size_t total = g_widgets - std::min(freed, g_widgets) + more;
  if (total <= k_max_menu_widgets) return success();
  return make_error("too many menu items shown: this would show " + std::to_string(total) +
                    " in all windows and context menus together; at most " +
                    std::to_string(k_max_menu_widgets) + " are shown at once");
}

const MenuNode* MenuNode::root() const {
  const MenuNode* node = this;
  while (node->m_parent != nullptr) node = node->m_parent;
  return node;
}

std::size_t MenuNode::depth_above() const {
  std::size_t depth = 0;
  for (const MenuNode* node = this; node != nullptr; node = node->m_parent)
    if (node->menu_kind == MenuKind::Submenu) ++depth;
  return depth;
}

namespace {

// The shortcuts a group holds: only one menu bar's items put any in it.
std::size_t shortcuts_in(GtkAccelGroup* accel) {
  std::size_t count = 0;
  gtk_accel_group_find(
      accel,
      [](GtkAccelKey*, GClosure*, gpointer data) -> gboolean {
        ++*static_cast<std::size_t*>(data);
        return FALSE;
      },
      &count);
  return count;
}

guint keyval_of(const Accelerator& accelerator) {
  const guint key = gdk_keyval_from_name(accelerator.key.c_str());
  return key == GDK_KEY_VoidSymbol ? 0 : key;
}

}  // namespace

bool MenuNode::has_shortcut() const {
  return accelerator && keyval_of(*accelerator) != 0;
}

std::size_t MenuNode::shortcuts() const {
  std::size_t count = has_shortcut() ? 1 : 0;
  std::vector<const MenuNode*> menus{this};
  while (!menus.empty()) {
    const MenuNode* menu = menus.back();
    menus.pop_back();
    for (const auto& child : menu->m_children) {
      if (child->has_shortcut()) ++count;
      if (!child->m_children.empty()) menus.push_back(child.get());
    }
  }
  return count;
}

std::size_t MenuNode::shortcuts_shown(std::size_t added) const {
  std::size_t most = 0;
  for (const Place& place : m_places)
    if (place.accel) most = std::max(most, shortcuts_in(place.accel) + added);
  return most;
}

std::size_t MenuNode::shortcuts_with_own() const {
  if (has_shortcut()) return 0;
  // Per group: what it holds, and this item's widgets in it.
  std::vector<std::pair<GtkAccelGroup*, std::size_t>> groups;
  for (GtkWidget* w : m_widgets) {
    auto* accel = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(w), k_accel));
    if (accel == nullptr) continue;
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == accel; });
    if (it == groups.end())
      groups.emplace_back(accel, shortcuts_in(accel) + 1);
    else
      ++it->second;
  }
  std::size_t most = 0;
  for (const auto& [accel, count] : groups) most = std::max(most, count);
  return most;
}

void MenuNode::child_depth_changed(std::size_t from, std::size_t to) {
  // Up the chain of menus, as far as a depth changes.
  for (MenuNode* node = this; node != nullptr;) {
    auto& counts = node->m_child_depths;
    if (from != 0) --counts[from - 1];
    if (to != 0) {
      if (counts.size() < to) counts.resize(to, 0);
      ++counts[to - 1];
    }
    while (!counts.empty() && counts.back() == 0) counts.pop_back();
    const std::size_t depth = counts.size() + (node->menu_kind == MenuKind::Submenu ? 1 : 0);
    if (depth == node->m_depth) return;
    from = node->m_depth;
    to = depth;
    node->m_depth = depth;
    node = node->m_parent;
  }
}

void MenuNode::items_changed(std::ptrdiff_t delta) {
  for (MenuNode* node = this; node != nullptr; node = node->m_parent)
    node->m_items = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(node->m_items) + delta);
}

void MenuNode::insert_children(std::size_t position,
                               const std::vector<std::shared_ptr<MenuNode>>& items) {
  std::ptrdiff_t added = 0;
  for (const auto& item : items) {
    added += 1 + static_cast<std::ptrdiff_t>(item->m_items);
    if (item->menu_kind == MenuKind::Submenu) {
      item->m_parent = this;
      child_depth_changed(0, item->m_depth);
    }
  }
  items_changed(added);
  m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(position), items.begin(),
                    items.end());

  std::vector<Pending> pending;
  // Each widget put in walks its shell's list to its place: a shown menu
  // holds at most k_max_menu_widgets, so that walk stays short.
  for (std::size_t i = 0; i < m_places.size(); ++i)
    show_children(i, position, items.size(), pending);
  fill_pending(pending);
}

std::shared_ptr<MenuNode> MenuNode::remove_child(std::size_t position) {
  auto child = m_children[position];
  for (Place& place : m_places) {
    GtkWidget* w = place.widgets[position];
    place.widgets.erase(place.widgets.begin() + static_cast<std::ptrdiff_t>(position));
    gtk_widget_destroy(w);
  }
  m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(position));
  if (child->menu_kind == MenuKind::Submenu) {
    child->m_parent = nullptr;
    child_depth_changed(child->m_depth, 0);
  }
  items_changed(-1 - static_cast<std::ptrdiff_t>(child->m_items));
  return child;
}

std::shared_ptr<MenuNode> MenuNode::find(std::string_view item_id) const {
  // Depth first with a stack of (menu, next child): no call per level.
  std::vector<std::pair<const MenuNode*, std::size_t>> stack{{this, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == node->m_children.size()) {
      stack.pop_back();
      continue;
    }
    const auto& child = node->m_children[next++];
    if (child->id == item_id) return child;
    if (!child->m_children.empty()) stack.emplace_back(child.get(), 0);
  }
  return nullptr;
}

void MenuNode::on_widget_destroy(GtkWidget* widget, gpointer self) {
  auto& widgets = static_cast<MenuNode*>(self)->m_widgets;
  const std::size_t at = widget_index(widget);
  if (at >= widgets.size() || widgets[at] != widget) return;
  widgets[at] = widgets.back();
  set_widget_index(widgets[at], at);
  widgets.pop_back();
}

void MenuNode::on_shell_destroy(GtkWidget* shell, gpointer self) {
  auto& places = static_cast<MenuNode*>(self)->m_places;
  std::erase_if(places, [&](const Place& p) { return GTK_WIDGET(p.shell) == shell; });
}

void MenuNode::on_activate(GtkMenuItem* item, gpointer self) {
  guarded("menu item activated", [&] {
    auto* node = static_cast<MenuNode*>(self);
    switch (node->menu_kind) {
      case MenuKind::Predefined:
        run_predefined(node->predefined, GTK_WIDGET(item));
        return;
      case MenuKind::Check:
        // GTK has toggled this widget; the others that show the item follow.
        node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
        for (GtkWidget* w : node->m_widgets)
          if (w != GTK_WIDGET(item)) node->apply(w);
        break;
      case MenuKind::Item:
      case MenuKind::Icon:
        break;
      case MenuKind::Menu:
      case MenuKind::Submenu:
        // Opening a submenu is not an activation.
        return;
    }
    menu_activated(node->id);
  });
}

GtkWidget* MenuNode::make_widget(GtkAccelGroup* accel, GtkMenuShell*& submenu) {
  GtkWidget* item = nullptr;
  if (menu_kind == MenuKind::Predefined && predefined == PredefinedItem::Separator) {
    item = gtk_separator_menu_item_new();
  } else {
    item = menu_kind == MenuKind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
    GtkWidget* label = gtk_accel_label_new("");
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_widget_show(label);
    if (menu_kind == MenuKind::Icon) {
      // Only an icon item shows a picture: the others save the two widgets.
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      GtkWidget* image = gtk_image_new();
      gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
      gtk_container_add(GTK_CONTAINER(item), box);
      gtk_widget_show(box);
      g_object_set_data(G_OBJECT(item), k_image, image);
    } else {
      gtk_container_add(GTK_CONTAINER(item), label);
    }
    g_object_set_data(G_OBJECT(item), k_label, label);
    if (menu_kind == MenuKind::Submenu) {
      GtkWidget* shell = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), shell);
      submenu = GTK_MENU_SHELL(shell);
    }
  }
  g_object_set_data(G_OBJECT(item), k_accel, accel);
  set_widget_index(item, m_widgets.size());
  m_widgets.push_back(item);
  ++g_widgets;
  g_signal_connect(item, "destroy", G_CALLBACK(on_counted_widget_destroy), nullptr);
  g_signal_connect(item, "destroy", G_CALLBACK(on_widget_destroy), this);
  g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
  apply(item);
  gtk_widget_show(item);
  return item;
}

void MenuNode::apply(GtkWidget* item) {
  if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return;
  auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(item), k_label));
  auto* image = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(item), k_image));
  auto* accel = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(item), k_accel));
  if (label) gtk_label_set_text(GTK_LABEL(label), text.c_str());
  gtk_widget_set_sensitive(item, enabled);

  if (menu_kind == MenuKind::Check) {
    // Setting the state from here is not the user's activation.
    g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(on_activate), this);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
    g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(on_activate), this);
  }

  if (image) {
    if (m_icon_picture) {
      gtk_image_set_from_pixbuf(GTK_IMAGE(image), m_icon_picture);
      gtk_widget_show(image);
    } else {
      gtk_image_clear(GTK_IMAGE(image));
      gtk_widget_hide(image);
    }
  }

  // The shortcut: the old one off, the new one on.
  const guint old_key = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), k_accel_key));
  const auto old_mods =
      GdkModifierType(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), k_accel_mods)));
  if (old_key != 0 && accel) gtk_widget_remove_accelerator(item, accel, old_key, old_mods);
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
  if (accelerator) {
    key = keyval_of(*accelerator);
    mods = gdk_modifiers(accelerator->modifiers);
  }
  // The group's bound is checked before any change reaches here; a menu
  // changed while no bar showed it, then shown, keeps the rest on labels.
  const bool added = key != 0 && accel && shortcuts_in(accel) < k_max_menu_shortcuts;
  if (added) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  // The label is told the shortcut rather than following the group: a label
  // that follows it hears of every shortcut any item adds to the window.
  if (label) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
  g_object_set_data(G_OBJECT(item), k_accel_key, GUINT_TO_POINTER(added ? key : 0));
  g_object_set_data(G_OBJECT(item), k_accel_mods, GUINT_TO_POINTER(static_cast<guint>(mods)));
}

void MenuNode::show_children(std::size_t place, std::size_t first, std::size_t count,
                             std::vector<Pending>& pending) {
  GtkMenuShell* shell = m_places[place].shell;
  GtkAccelGroup* accel = m_places[place].accel;
  // Last first, each in front of the one made before: a shell's list is
  // walked from its start, so inserting at `first` takes `first` steps and
  // a whole menu is put in in time linear in its size.
  std::vector<GtkWidget*> made(count);
  for (std::size_t j = count; j-- > 0;) {
    MenuNode& child = *m_children[first + j];
    GtkMenuShell* submenu = nullptr;
    made[j] = child.make_widget(accel, submenu);
    if (submenu != nullptr) pending.push_back({&child, submenu, accel});
    gtk_menu_shell_insert(shell, made[j], static_cast<gint>(first));
  }
  auto& widgets = m_places[place].widgets;
  widgets.insert(widgets.begin() + static_cast<std::ptrdiff_t>(first), made.begin(), made.end());
}

void MenuNode::add_place(GtkMenuShell* shell, GtkAccelGroup* accel, std::vector<Pending>& pending) {
  m_places.push_back({shell, accel, {}});
  g_signal_connect(shell, "destroy", G_CALLBACK(on_shell_destroy), this);
  show_children(m_places.size() - 1, 0, m_children.size(), pending);
}

void MenuNode::fill_pending(std::vector<Pending>& pending) {
  // One submenu's shell at a time, however deep: no call per level.
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    next.node->add_place(next.shell, next.accel, pending);
  }
}

void MenuNode::fill(GtkMenuShell* shell, GtkAccelGroup* accel) {
  std::vector<Pending> pending;
  add_place(shell, accel, pending);
  fill_pending(pending);
}

void MenuNode::attributes_changed() {
  const auto widgets = m_widgets;
  for (GtkWidget* w : widgets) apply(w);
}

std::shared_ptr<MenuNode> make_default_menu(const std::function<std::string()>& next_id) {
  auto predefined = [&](PredefinedItem which) {
    auto node = std::make_shared<MenuNode>(MenuKind::Predefined, next_id());
    node->predefined = which;
    node->text = std::string(predefined_label(which));
    const auto accel = info_of(which).accelerator;
    if (!accel.empty()) node->accelerator = *parse_accelerator(accel);
    return node;
  };
  auto submenu = [&](const char* text, std::initializer_list<PredefinedItem> items) {
    auto node = std::make_shared<MenuNode>(MenuKind::Submenu, next_id());
    node->text = text;
    std::vector<std::shared_ptr<MenuNode>> children;
    for (auto which : items) children.push_back(predefined(which));
    node->insert_children(0, children);
    return node;
  };
  auto menu = std::make_shared<MenuNode>(MenuKind::Menu, next_id());
  auto file = submenu("File", {PredefinedItem::CloseWindow, PredefinedItem::Quit});
  auto edit =
      submenu("Edit", {PredefinedItem::Undo, PredefinedItem::Redo, PredefinedItem::Separator,
                       PredefinedItem::Cut, PredefinedItem::Copy, PredefinedItem::Paste,
                       PredefinedItem::Separator, PredefinedItem::SelectAll});
  auto window = submenu("Window", {PredefinedItem::Minimize, PredefinedItem::Maximize});
  menu->insert_children(0, {file, edit, window});
  return menu;
}

// ---- PageCallback ------------------------------------------------------------

namespace {

// Counts the documents a web view has shown, so a page callback knows whether the
// page that made it is still there.
struct DocumentCount {
  std::uint64_t number = 0;
};

void on_document_committed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<DocumentCount*>(data)->number;
}

DocumentCount& document_count(WebKitWebView* view) {
  auto* count = static_cast<DocumentCount*>(g_object_get_data(G_OBJECT(view), k_document));
  if (count == nullptr) {
    count = new DocumentCount;
    g_object_set_data_full(G_OBJECT(view), k_document, count,
                           [](gpointer p) { delete static_cast<DocumentCount*>(p); });
    g_signal_connect(view, "load-changed", G_CALLBACK(on_document_committed), count);
  }
  return *count;
}

}  // namespace

PageCallback::PageCallback(WebKitWebView* view, std::uint32_t callback) : m_callback(callback) {
  g_weak_ref_init(&m_view, view);
  if (view) m_document = document_count(view).number;
}

PageCallback::~PageCallback() {
  g_weak_ref_clear(&m_view);
}

bool PageCallback::send(const nlohmann::json& message) {
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&m_view));
  if (view == nullptr) return false;
  const bool same_page = document_count(view).number == m_document;
  if (same_page) {
    // Both values are ours: a number and serialised JSON.
    const std::string script = "(function (f) { if (typeof f === 'function') f(" + message.dump() +
                               "); })(window['_" + std::to_string(m_callback) + "']);";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  g_object_unref(view);
  return same_page;
}

bool PageCallback::serves_other_view(WebKitWebView* view) {
  auto* mine = static_cast<WebKitWebView*>(g_weak_ref_get(&m_view));
  if (mine == nullptr) return false;
  const bool other = mine != view && document_count(mine).number == m_document;
  g_object_unref(mine);
  return other;
}

bool PageCallback::made_in_or_gone(WebKitWebView* view) {
  auto* mine = static_cast<WebKitWebView*>(g_weak_ref_get(&m_view));
  if (mine == nullptr) return true;
  g_object_unref(mine);
  return mine == view;
}

// ---- MenuRoutes -------------------------------------------------------------

namespace {

constexpr const char* k_routes_watch = "velloran-menu-routes";

// A new document in the web view: the pages its routes served are gone.
void on_routes_view_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  guarded("menu routes", [&] {
    auto app = static_cast<std::weak_ptr<AppState>*>(data)->lock();
    if (MenuLayer* layer = app ? menu_layer_of(*app) : nullptr) layer->routes.drop_view(view);
  });
}

}  // namespace

MenuRoutes::~MenuRoutes() {
  for (auto& [id, route] : m_routes) route.item->m_routes = nullptr;
}

void MenuRoutes::add(AppState& app, MenuNode& item, WebKitWebView* view, std::uint32_t callback) {
  auto [it, added] = m_routes.try_emplace(item.id);
  if (!added) it->second.item->m_routes = nullptr;
  it->second = Route{&item, std::make_unique<PageCallback>(view, callback)};
  item.m_routes = this;
  if (view == nullptr || g_object_get_data(G_OBJECT(view), k_routes_watch) != nullptr) return;
  // The first route into this web view: its routes go with its documents.
  g_object_set_data(G_OBJECT(view), k_routes_watch, GINT_TO_POINTER(1));
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(on_routes_view_load),
      new std::weak_ptr<AppState>(app.weak_from_this()),
      [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<AppState>*>(p); },
      GConnectFlags(0));
  when_destroyed(app, GTK_WIDGET(view), "menu routes", [view](AppState& a) {
    if (MenuLayer* layer = menu_layer_of(a)) layer->routes.drop_view(view);
  });
}

bool MenuRoutes::taken_elsewhere(const std::string& item_id, WebKitWebView* view) const {
  const auto it = m_routes.find(item_id);
  return it != m_routes.end() && it->second.callback->serves_other_view(view);
}

void MenuRoutes::activate(const std::string& item_id) {
  const auto it = m_routes.find(item_id);
  if (it == m_routes.end()) return;
  // A page that has gone receives nothing, now or later.
  if (!it->second.callback->send(item_id)) erase(it);
}

void MenuRoutes::drop_view(WebKitWebView* view) {
  for (auto it = m_routes.begin(); it != m_routes.end();) {
    const auto next = std::next(it);
    if (it->second.callback->made_in_or_gone(view)) erase(it);
    it = next;
  }
}

void MenuRoutes::erase(Routes::iterator route) {
  route->second.item->m_routes = nullptr;
  m_routes.erase(route);
}

void MenuRoutes::released(MenuNode& item) {
  // Only the item a route names points back at it.
  if (const auto it = m_routes.find(item.id); it != m_routes.end()) erase(it);
}

// ---- MenuLayer --------------------------------------------------------------

MenuLayer::~MenuLayer() {
  for (auto& [label, record] : m_windows)
    if (record.bar)
      g_object_remove_weak_pointer(G_OBJECT(record.bar), reinterpret_cast<gpointer*>(&record.bar));
}

MenuLayer::WindowMenu& MenuLayer::record_of(const std::shared_ptr<WindowImpl>& window) {
  auto& record = m_windows[window->label];
  if (record.window.lock() != window) {
    // A new window under a label seen before.
    if (record.bar)
      g_object_remove_weak_pointer(G_OBJECT(record.bar), reinterpret_cast<gpointer*>(&record.bar));
    record = WindowMenu{};
    record.window = window;
  }
  return record;
}

void MenuLayer::unmount(WindowMenu& record, WindowImpl& window) {
  // The shortcut group goes first, all at once: taken from the widgets one
  // by one, each shortcut would search the whole group.
  if (record.accel) {
    if (window.window) gtk_window_remove_accel_group(window.window, record.accel);
    record.accel = nullptr;
  }
  if (record.bar) {
    GtkWidget* bar = record.bar;
    g_object_remove_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&record.bar));
    record.bar = nullptr;
    gtk_widget_destroy(bar);
  }
}

std::size_t MenuLayer::widgets_of(const WindowMenu& record) {
  return record.bar && record.shown ? record.shown->items_below() : 0;
}

namespace {

constexpr const char* k_keys_renewal = "velloran-keys-renewal";

// GTK looks a key up in a table of the window's shortcuts, and renews that
// table only once its loop has nothing else to do: on a busy loop a key
// pressed just after a shortcut was given would pass it by. The table is
// renewed before the next event instead, once for any number of changes.
void renew_keys_soon(GtkWindow* window) {
  if (g_object_get_data(G_OBJECT(window), k_keys_renewal)) return;
  g_object_set_data(G_OBJECT(window), k_keys_renewal, GINT_TO_POINTER(1));
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer p) -> gboolean {
        g_object_set_data(G_OBJECT(p), k_keys_renewal, nullptr);
        g_signal_emit_by_name(p, "keys-changed");
        return G_SOURCE_REMOVE;
      },
      g_object_ref(window), g_object_unref);
}

}  // namespace

void MenuLayer::show(WindowMenu& record, WindowImpl& window, MenuNode* menu) {
  if (!window.alive()) return;
  unmount(record, window);
  record.shown = nullptr;
  // The menu's shortcut group first, then its bar above the web view.
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window.window, accel);
  g_signal_connect_object(accel, "accel-changed", G_CALLBACK(renew_keys_soon), window.window,
                          G_CONNECT_SWAPPED);
  g_object_unref(accel);  // the window holds it
  record.accel = accel;

  GtkWidget* bar = gtk_menu_bar_new();
  if (menu) menu->fill(GTK_MENU_SHELL(bar), accel);
  if (window.content) {
    gtk_box_pack_start(window.content, bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(window.content, bar, 0);
  } else if (gtk_bin_get_child(GTK_BIN(window.window)) == nullptr) {
    gtk_container_add(GTK_CONTAINER(window.window), bar);
  } else {
    // No place for a bar: the window goes on without one.
    gtk_widget_destroy(bar);
    return;
  }
  gtk_widget_show(bar);
  record.bar = bar;
  record.shown = menu;
  g_object_add_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&record.bar));
}

void MenuLayer::window_created(const std::shared_ptr<WindowImpl>& window) {
  auto& record = record_of(window);
  // With the menus shown at their bound, a new window's bar stays empty.
  MenuNode* menu = m_app_menu.get();
  if (menu && !check_menu_widgets(menu->items_below())) menu = nullptr;
  show(record, *window, menu);
}

void MenuLayer::window_destroyed(const std::string& label) {
  auto it = m_windows.find(label);
  if (it == m_windows.end()) return;
  if (it->second.bar)
    g_object_remove_weak_pointer(G_OBJECT(it->second.bar),
                                 reinterpret_cast<gpointer*>(&it->second.bar));
  m_windows.erase(it);
}

std::shared_ptr<MenuNode> MenuLayer::set_app_menu(AppState& app, std::shared_ptr<MenuNode> menu) {
  auto previous = std::exchange(m_app_menu, std::move(menu));
  for (const auto& [label, window] : app.windows()) {
    if (!window->alive()) continue;
    auto& record = record_of(window);
    if (record.own) continue;
    show(record, *window, m_app_menu.get());
  }
  return previous;
}

Result<void> MenuLayer::check_app_menu(AppState& app, const MenuNode& menu) {
  std::size_t windows = 0, freed = 0;
  for (const auto& [label, window] : app.windows()) {
    if (!window->alive()) continue;
    auto found = m_windows.find(label);
    const bool recorded = found != m_windows.end() && found->second.window.lock() == window;
    if (recorded && found->second.own) continue;
    ++windows;
    if (recorded) freed += widgets_of(found->second);
  }
  return check_menu_widgets(windows * menu.items_below(), freed);
}

Result<void> MenuLayer::check_window_menu(const std::shared_ptr<WindowImpl>& window,
                                          const MenuNode& menu) {
  auto found = m_windows.find(window->label);
  const bool recorded = found != m_windows.end() && found->second.window.lock() == window;
  return check_menu_widgets(menu.items_below(), recorded ? widgets_of(found->second) : 0);
}

std::shared_ptr<MenuNode> MenuLayer::set_window_menu(const std::shared_ptr<WindowImpl>& window,
                                                     std::shared_ptr<MenuNode> menu) {
  auto& record = record_of(window);
  auto previous = std::exchange(record.own, std::move(menu));
  show(record, *window, record.own.get());
  return previous;
}

GtkWidget* MenuLayer::menubar_of(const std::string& label) const {
  auto it = m_windows.find(label);
  return it == m_windows.end() ? nullptr : it->second.bar;
}

void attach_window_menu(AppState& app, const std::shared_ptr<WindowImpl>& window) {
  if (MenuLayer* layer = menu_layer_of(app)) {
    layer->window_created(window);
    return;
  }
  // Without the menu group: the application's own empty menu.
  MenuLayer bare;
  bare.window_created(window);
}

// ---- popup ------------------------------------------------------------------

namespace {

void on_popup_deactivate(GtkMenuShell* menu, gpointer) {
  // The chosen item is activated after this: the menu goes on the next pass.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(p));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(menu), g_object_unref);
}

}  // namespace

Result<void> popup_menu(MenuNode& menu, GtkWindow* window,
                        std::optional<std::pair<double, double>> position) {
  if (window == nullptr || gtk_widget_get_window(GTK_WIDGET(window)) == nullptr)
    return make_error("the window is not shown");
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gw)));
  GdkRectangle at{0, 0, 1, 1};
  if (position) {
    // Any number a page sends: one past what an int holds would be undefined
    // to convert, and a menu that far off every screen goes to its edge anyway.
    auto coordinate = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
    at.x = coordinate(position->first);
    at.y = coordinate(position->second);
  } else if (pointer) {
    gdk_window_get_device_position(gw, pointer, &at.x, &at.y, nullptr);
  }
  GtkWidget* popup = gtk_menu_new();
  menu.fill(GTK_MENU_SHELL(popup), nullptr);
  gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(window), nullptr);
  g_signal_connect(popup, "deactivate", G_CALLBACK(on_popup_deactivate), nullptr);
  // The request comes from page script, not from a GTK event: the menu is
  // told which pointer it belongs to, and any button's release chooses.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(gw));
  trigger->button.send_event = TRUE;
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.x = at.x;
  trigger->button.y = at.y;
  if (pointer) gdk_event_set_device(trigger, pointer);
  gtk_menu_popup_at_rect(GTK_MENU(popup), gw, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         trigger);
  gdk_event_free(trigger);
  if (!gtk_widget_get_visible(popup)) {
    gtk_widget_destroy(popup);
    return make_error("the menu could not be shown: the pointer or keyboard is held elsewhere");
  }
  return success();
}

}  // namespace shell::gtk
