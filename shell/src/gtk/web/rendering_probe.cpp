#include "web/rendering_probe.hpp"

#include <dlfcn.h>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <optional>
#include <string>

namespace shell {

namespace {

// Values of extensions that older EGL headers may lack.
constexpr EGLint k_renderer_ext = 0x335F;  // EGL_EXT_device_query_name

using GetProcAddress = void* (*)(const char*);
using GetPlatformDisplay = EGLDisplay (*)(EGLenum, void*, const EGLAttrib*);
using GetPlatformDisplayExt = EGLDisplay (*)(EGLenum, void*, const EGLint*);
using Initialize = EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*);
using QueryString = const char* (*)(EGLDisplay, EGLint);
using QueryDisplayAttrib = EGLBoolean (*)(EGLDisplay, EGLint, EGLAttrib*);
using QueryDeviceString = const char* (*)(EGLDeviceEXT, EGLint);
using GetDisplayDriverName = const char* (*)(EGLDisplay);

bool has_extension(const char* list, const char* name) {
  if (!list) return false;
  const std::size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    const bool starts = p == list || p[-1] == ' ';
    const bool ends = p[n] == '\0' || p[n] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// The native display and its EGL platform; none on a backend without GL.
struct NativeDisplay {
  EGLenum platform = 0;
  void* handle = nullptr;
};

std::optional<NativeDisplay> native_display(GdkDisplay* display) {
  if (!display) return std::nullopt;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display))
    return NativeDisplay{EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display)};
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display))
    return NativeDisplay{EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(display)};
#endif
  return std::nullopt;
}

}  // namespace

// The library is the one the engine links, so loading it costs nothing more.
// The display is left initialised: the engine may be using the same one, and
// EGL does not count initialisations, so terminating it could pull it away
// from under the engine.
void probe_display_egl(GdkDisplay* display, RenderProbe& probe) {
  auto native = native_display(display);
  if (!native) return;
  void* lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return;
  auto proc = reinterpret_cast<GetProcAddress>(dlsym(lib, "eglGetProcAddress"));
  if (!proc) return;
  auto get = [&](const char* name) { return proc(name); };
  auto initialize = reinterpret_cast<Initialize>(get("eglInitialize"));
  auto query = reinterpret_cast<QueryString>(get("eglQueryString"));
  if (!initialize || !query) return;

  EGLDisplay dpy = EGL_NO_DISPLAY;
  if (auto platform = reinterpret_cast<GetPlatformDisplay>(get("eglGetPlatformDisplay"))) {
    dpy = platform(native->platform, native->handle, nullptr);
  } else if (auto ext = reinterpret_cast<GetPlatformDisplayExt>(get("eglGetPlatformDisplayEXT"))) {
    dpy = ext(native->platform, native->handle, nullptr);
  }
  if (dpy == EGL_NO_DISPLAY) return;
  EGLint major = 0, minor = 0;
  if (!initialize(dpy, &major, &minor)) return;
  probe.gl_available = true;

  // The most telling name first: the device's renderer, then the driver's
  // name, then the vendor.
  const char* client = query(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto attrib = reinterpret_cast<QueryDisplayAttrib>(get("eglQueryDisplayAttribEXT"));
  auto device_string = reinterpret_cast<QueryDeviceString>(get("eglQueryDeviceStringEXT"));
  EGLAttrib device = 0;
  if (has_extension(client, "EGL_EXT_device_query") && attrib && device_string &&
      attrib(dpy, EGL_DEVICE_EXT, &device) && device) {
    auto* dev = reinterpret_cast<EGLDeviceEXT>(device);
    if (has_extension(device_string(dev, EGL_EXTENSIONS), "EGL_EXT_device_query_name")) {
      if (const char* name = device_string(dev, k_renderer_ext)) probe.renderer = name;
    }
  }
  if (probe.renderer.empty() &&
      has_extension(query(dpy, EGL_EXTENSIONS), "EGL_MESA_query_driver")) {
    if (auto driver = reinterpret_cast<GetDisplayDriverName>(get("eglGetDisplayDriverName"))) {
      if (const char* name = driver(dpy)) probe.renderer = name;
    }
  }
  if (probe.renderer.empty()) {
    if (const char* vendor = query(dpy, EGL_VENDOR)) probe.renderer = vendor;
  }
}

namespace {

RenderProbe probe_display(GdkDisplay* display) {
  RenderProbe probe;
  probe.render_node = usable_render_node("/dev/dri");
  // Without a render node the answer is known: no EGL driver is loaded.
  if (probe.render_node) probe_display_egl(display, probe);
  return probe;
}

}  // namespace

const RenderProbe& rendering_probe() {
  static const RenderProbe probe = probe_display(gdk_display_get_default());
  return probe;
}

RenderingPolicy rendering_policy() {
  static const RenderingPolicy policy = choose_rendering_policy(rendering_probe());
  return policy;
}

void apply_rendering_policy(WebKitSettings* settings) {
  if (rendering_policy() == RenderingPolicy::NoCompositingThroughGl)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace shell
