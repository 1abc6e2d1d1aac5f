#pragma once
// How a menu item's activation reaches the plug-ins, and the ids of menus.

#include <string>

#include "app/app_state.hpp"

namespace shell {

// Any thread. A new id for a menu page script or the application makes.
std::string new_menu_id();
// The menu layer's handler of menu activations: installed once per process
// by build_app, for that application.
void install_menu_activation_handler(AppState& app);
// Any thread. A menu item was activated: posted to the loop, where the
// plug-ins receive it in list order.
void menu_activated(std::string menu_item_id);

}  // namespace shell
