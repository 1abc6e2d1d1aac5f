#include "x_windows.hpp"

#include <X11/Xlib.h>

int override_redirect_windows() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return -1;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  int count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes attrs;
      if (XGetWindowAttributes(d, children[i], &attrs) && attrs.override_redirect &&
          attrs.map_state == IsViewable)
        ++count;
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return count;
}
