// A window manager for tests and benchmarks that says it gives windows'
// frame extents on request (_NET_REQUEST_FRAME_EXTENTS in _NET_SUPPORTED),
// as a busy or broken one does, and never gives them. It maps what asks to
// be mapped, where it asks, without a frame, and grants moves and resizes.
//
//   fake_window_manager            (on $DISPLAY; runs until killed)

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "fake_window_manager: no display\n");
    return 1;
  }
  // A window may be gone by the time its request is granted; that ends the
  // request, not the manager.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(d, False);

  // The check window names the manager; _NET_SUPPORTED lists what it claims.
  const Window check = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
  const Atom supporting = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  XChangeProperty(d, check, supporting, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&check), 1);
  XChangeProperty(d, root, supporting, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&check), 1);
  const char name[] = "fake";
  XChangeProperty(d, check, XInternAtom(d, "_NET_WM_NAME", False),
                  XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name), sizeof name - 1);
  const Atom supported[] = {XInternAtom(d, "_NET_SUPPORTED", False), supporting,
                            XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False),
                            XInternAtom(d, "_NET_FRAME_EXTENTS", False)};
  XChangeProperty(d, root, supported[0], XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(supported + 1), 3);
  XSync(d, False);

  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapRequest) {
      XMapWindow(d, e.xmaprequest.window);
    } else if (e.type == ConfigureRequest) {
      const XConfigureRequestEvent& r = e.xconfigurerequest;
      XWindowChanges c{};
      c.x = r.x;
      c.y = r.y;
      c.width = r.width;
      c.height = r.height;
      c.border_width = r.border_width;
      c.sibling = r.above;
      c.stack_mode = r.detail;
      XConfigureWindow(d, r.window, static_cast<unsigned>(r.value_mask), &c);
    }
    // A _NET_REQUEST_FRAME_EXTENTS client message is never answered.
    XFlush(d);
  }
}
