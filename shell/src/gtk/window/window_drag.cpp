#include "window/window_drag.hpp"

#include <gtk/gtk.h>

#include "app/app_state.hpp"
#include "drag_region_script.hpp"
#include "window/window_impl.hpp"

namespace shell::gtk {

namespace {

// The toplevel holding the calling web view: the shell's window, or the
// window a harness put the view in.
GtkWindow* calling_window(GroupCall& call) {
  if (auto w = call.window.lock(); w && w->window) return w->window;
  if (call.webview == nullptr) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(call.webview));
  return top && gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

}  // namespace

const std::string& drag_region_script() {
  static const std::string script(drag_region_js);
  return script;
}

void start_window_drag(GroupCall& call) {
  GtkWindow* window = calling_window(call);
  if (window == nullptr) {
    call.reject("the window is gone");
    return;
  }
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (gdk_window == nullptr || pointer == nullptr) {
    call.reject("the window cannot be moved now");
    return;
  }
  // The press that asked for this has already been delivered to the page;
  // the window manager takes the move over from where the pointer is. A
  // button already released (a quick click, the first half of a double
  // press) starts nothing: the manager would hold the pointer until the next
  // press and swallow it.
  GdkModifierType buttons = GdkModifierType(0);
  gdk_device_get_state(pointer, gdk_window, nullptr, &buttons);
  if ((buttons & GDK_BUTTON1_MASK) == 0) {
    call.resolve(nullptr);
    return;
  }
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  call.resolve(nullptr);
}

void toggle_window_maximize(GroupCall& call) {
  GtkWindow* window = calling_window(call);
  if (window == nullptr) {
    call.reject("the window is gone");
    return;
  }
  if (gtk_window_get_resizable(window)) toggle_maximized(window);
  call.resolve(nullptr);
}

}  // namespace shell::gtk
