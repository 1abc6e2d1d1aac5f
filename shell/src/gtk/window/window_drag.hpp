#pragma once
// The window moves page script starts from a drag region: the region's
// start script, and the two window commands it calls. Kept apart from the
// window group's other commands.

#include <string>

#include "groups/command_group.hpp"

namespace shell::gtk {

// The drag-region start script (the window group's page start script).
const std::string& drag_region_script();
// "start_dragging": the window of the calling web view starts a move that
// follows the pointer while the primary button stays down.
void start_window_drag(GroupCall& call);
// "internal_toggle_maximize": maximizes the calling window, or restores it
// when it is maximized; nothing for a window that cannot be resized.
void toggle_window_maximize(GroupCall& call);

}  // namespace shell::gtk
