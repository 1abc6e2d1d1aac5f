#pragma once
// The display's GL, probed once per process, and the web view setting it
// decides.

#include <webkit2/webkit2.h>

#include "shell/rendering_policy.hpp"

namespace shell {

// Main thread, GTK initialised. What the default display offers for GL,
// probed on the first call (a look at /dev/dri, then EGL on the display only
// when a render node is there); later calls give the same answer. No GL
// context is made.
const RenderProbe& rendering_probe();

// Main thread. Initialises EGL on `display` and reads what it names its
// renderer (the device's renderer, else the driver's name, else the vendor):
// fills `gl_available` and `renderer`. It loads the GL driver, which stays
// loaded (the engine uses the same display where it composites through GL),
// so it is only worth its cost where a render node is.
void probe_display_egl(GdkDisplay* display, RenderProbe& probe);

// Main thread. The policy chosen for this process's display.
RenderingPolicy rendering_policy();

// Main thread. Sets the web view settings' hardware-acceleration policy to
// the chosen one; the engine's default is left alone where a GPU renders.
void apply_rendering_policy(WebKitSettings* settings);

}  // namespace shell
