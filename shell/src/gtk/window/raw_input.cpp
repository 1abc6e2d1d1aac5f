#include "window/raw_input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "shell/main_thread.hpp"

namespace shell::gtk {

namespace {

// The few entry points taken from the libraries at run time.
struct XApi {
  decltype(&XOpenDisplay) open_display = nullptr;
  decltype(&XDefaultRootWindow) default_root = nullptr;
  decltype(&XQueryExtension) query_extension = nullptr;
  decltype(&XNextEvent) next_event = nullptr;
  decltype(&XGetEventData) get_event_data = nullptr;
  decltype(&XFreeEventData) free_event_data = nullptr;
  decltype(&XFlush) flush = nullptr;
  decltype(&XCloseDisplay) close_display = nullptr;
  decltype(&XIQueryVersion) query_version = nullptr;
  decltype(&XISelectEvents) select_events = nullptr;
};

template <class F>
bool take(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  return out != nullptr;
}

std::once_flag g_once;
std::atomic<int> g_tid{0};
// Set while a batch is on its way to the loop, so a burst of motion makes one
// wake-up of the loop instead of one per event.
std::atomic<bool> g_batch_pending{false};
std::uint64_t g_batches = 0;  // main thread

void reader(XApi api, Display* display, int xi_opcode) {
  g_tid.store(static_cast<int>(gettid()));
  XEvent event;
  for (;;) {
    api.next_event(display, &event);  // blocks on the connection
    if (event.type != GenericEvent || event.xcookie.extension != xi_opcode) continue;
    if (api.get_event_data(display, &event.xcookie)) api.free_event_data(display, &event.xcookie);
    if (!g_batch_pending.exchange(true)) {
      post_to_main([] {
        g_batch_pending.store(false);
        ++g_batches;  // what the loop does with raw input: nothing more
      });
    }
  }
}

Result<void> start(const std::string& display_name) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) return make_error(std::string("cannot open libX11: ") + dlerror());
  void* xi = dlopen("libXi.so.6", RTLD_NOW | RTLD_LOCAL);
  if (xi == nullptr) return make_error(std::string("cannot open libXi: ") + dlerror());
  XApi api;
  if (!take(x11, "XOpenDisplay", api.open_display) ||
      !take(x11, "XDefaultRootWindow", api.default_root) ||
      !take(x11, "XQueryExtension", api.query_extension) ||
      !take(x11, "XNextEvent", api.next_event) || !take(x11, "XGetEventData", api.get_event_data) ||
      !take(x11, "XFreeEventData", api.free_event_data) || !take(x11, "XFlush", api.flush) ||
      !take(x11, "XCloseDisplay", api.close_display) ||
      !take(xi, "XIQueryVersion", api.query_version) ||
      !take(xi, "XISelectEvents", api.select_events))
    return make_error("libX11 or libXi lacks an entry point");

  Display* display = api.open_display(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) return make_error("cannot open the X display " + display_name);
  int opcode = 0, first_event = 0, first_error = 0;
  int major = 2, minor = 0;
  if (!api.query_extension(display, "XInputExtension", &opcode, &first_event, &first_error) ||
      api.query_version(display, &major, &minor) != Success) {
    api.close_display(display);
    return make_error("the X display has no XInput 2");
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  api.select_events(display, api.default_root(display), &mask, 1);
  api.flush(display);
  // The connection and the libraries stay for the life of the process.
  std::thread(reader, api, display, opcode).detach();
  return success();
}

}  // namespace

Result<void> start_raw_input_thread(const std::string& display_name) {
  Result<void> out;
  std::call_once(g_once, [&] { out = start(display_name); });
  return out;
}

int raw_input_thread_id() {
  return g_tid.load();
}

std::uint64_t raw_input_batches_received() {
  return g_batches;
}

}  // namespace shell::gtk
