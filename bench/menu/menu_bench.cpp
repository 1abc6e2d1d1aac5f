// Menus rendered by size: the widgets of a menu bar whose one submenu holds
// N items, made and then taken down. The time per item stays about flat
// (the complexity rows fit O(N)); a bar with accelerators up to the most it
// holds costs the same per item.
//
// A change to a shown menu (one item appended at the end of a shown submenu
// of N items, then removed) makes the one widget and no other; what grows
// with N is the toolkit's own walk along the menu's list of children to its
// end, which leaves the memory caches as N grows.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "menu/menu.hpp"

namespace {

using shell::gtk::MenuKind;
using shell::gtk::MenuNode;
using NodePtr = std::shared_ptr<MenuNode>;

// A menu holding one submenu of `count` items, the first `shortcuts` of
// them with an accelerator each.
NodePtr make_menu(std::int64_t count, std::int64_t shortcuts, NodePtr* submenu = nullptr,
                  bool same_key = false) {
  std::vector<NodePtr> items;
  items.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    auto item = std::make_shared<MenuNode>(MenuKind::Item, "item-" + std::to_string(i));
    item->text = "Item " + std::to_string(i);
    if (i < shortcuts)
      item->accelerator = *shell::gtk::parse_accelerator(
          same_key ? "Ctrl+Alt+K" : "Ctrl+Shift+F" + std::to_string(1 + i % 12));
    items.push_back(std::move(item));
  }
  auto sub = std::make_shared<MenuNode>(MenuKind::Submenu, "sub");
  sub->text = "Many";
  sub->insert_children(0, items);
  auto menu = std::make_shared<MenuNode>(MenuKind::Menu, "menu");
  menu->insert_children(0, {sub});
  if (submenu) *submenu = sub;
  return menu;
}

void drain() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// A window with a box for the menu bar.
struct Window {
  Window() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    drain();
  }
  ~Window() {
    gtk_widget_destroy(window);
    drain();
  }
  // As a window menu is shown: a shortcut group of its own, then the bar.
  void show(MenuNode& menu) {
    accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), accel);
    g_object_unref(accel);
    bar = gtk_menu_bar_new();
    menu.fill(GTK_MENU_SHELL(bar), accel);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_widget_show(bar);
  }
  // And taken down: the group, then the bar.
  void take_down() {
    gtk_window_remove_accel_group(GTK_WINDOW(window), accel);
    gtk_widget_destroy(bar);
  }
  GtkWidget* window;
  GtkWidget* box;
  GtkWidget* bar = nullptr;
  GtkAccelGroup* accel = nullptr;
};

// Shows the menu as a menu bar and takes it down again.
void render(benchmark::State& state, std::int64_t shortcuts, bool same_key = false) {
  const auto menu = make_menu(state.range(0), shortcuts, nullptr, same_key);
  Window window;
  for (auto _ : state) {
    window.show(*menu);
    drain();
    window.take_down();
    drain();
  }
  state.SetComplexityN(state.range(0));
  state.counters["per_item_us"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void render_items(benchmark::State& state) {
  render(state, 0);
}
// Every item with an accelerator, up to the most a menu bar holds.
void render_items_with_shortcuts(benchmark::State& state) {
  render(state, state.range(0));
}

// Every item with the same accelerator.
void render_items_with_one_shortcut(benchmark::State& state) {
  render(state, state.range(0), true);
}

// One item appended to the shown submenu, then removed again.
void change_shown(benchmark::State& state) {
  NodePtr sub;
  const auto menu = make_menu(state.range(0), 0, &sub);
  Window window;
  window.show(*menu);
  drain();
  const auto extra = std::make_shared<MenuNode>(MenuKind::Item, "extra");
  extra->text = "Extra";
  for (auto _ : state) {
    sub->insert_children(sub->children().size(), {extra});
    sub->remove_child(sub->children().size() - 1);
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(render_items)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(render_items_with_shortcuts)
    ->RangeMultiplier(2)
    ->Range(125, shell::k_max_menu_shortcuts)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(render_items_with_one_shortcut)
    ->RangeMultiplier(2)
    ->Range(125, shell::k_max_menu_shortcuts)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(change_shown)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
