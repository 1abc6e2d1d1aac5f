#pragma once
// Whether web views composite through GL, decided from what the display
// offers. Display-free: the probe itself lives with the windowing code.

#include <cstdint>
#include <filesystem>
#include <string>

namespace shell {

// What was found about GL for the display, once per process.
struct RenderProbe {
  // A DRM render node could be opened for reading and writing.
  bool render_node = false;
  // EGL could be loaded and initialised on the display.
  bool gl_available = false;
  // The renderer or driver name EGL reports for the display; empty when it
  // reports none.
  std::string renderer;
};

enum class RenderingPolicy : std::uint8_t {
  EngineDefault,          // the engine composites as it chooses
  NoCompositingThroughGl  // pages are painted without accelerated compositing
};

// Any thread. Where GL would be rendered in software (no usable render
// node, no GL, or a software rasteriser named), compositing through GL costs
// more CPU and memory than it saves, so it is turned off.
RenderingPolicy choose_rendering_policy(const RenderProbe& probe);

// Any thread. Whether `dir` holds a render node ("renderD" followed by
// digits) that this process can open for reading and writing.
bool usable_render_node(const std::filesystem::path& dir);

}  // namespace shell
