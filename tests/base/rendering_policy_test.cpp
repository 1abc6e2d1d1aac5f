#include "shell/rendering_policy.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace {

using shell::choose_rendering_policy;
using shell::RenderingPolicy;
using shell::RenderProbe;
using shell::usable_render_node;

constexpr auto k_default = RenderingPolicy::EngineDefault;
constexpr auto k_off = RenderingPolicy::NoCompositingThroughGl;

TEST(ChooseRenderingPolicy, FromWhatWasProbed) {
  struct Case {
    const char* what;
    RenderProbe probe;
    RenderingPolicy expected;
  };
  const Case cases[] = {
      // GPU drivers, by renderer string or driver name.
      {"intel", {true, true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"}, k_default},
      {"amd", {true, true, "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)"}, k_default},
      {"nvidia", {true, true, "NVIDIA GeForce RTX 3060/PCIe/SSE2"}, k_default},
      {"iris driver", {true, true, "iris"}, k_default},
      {"radeonsi driver", {true, true, "radeonsi"}, k_default},
      {"virgl", {true, true, "virgl (Red Hat VirtIO GPU)"}, k_default},
      {"nothing named", {true, true, ""}, k_default},
      // Mesa's software rasterisers, whatever else is there.
      {"llvmpipe", {true, true, "llvmpipe (LLVM 15.0.6, 256 bits)"}, k_off},
      {"llvmpipe upper case", {true, true, "LLVMPIPE (LLVM 11.0.1, 128 bits)"}, k_off},
      {"softpipe", {true, true, "softpipe"}, k_off},
      {"swrast driver", {true, true, "swrast"}, k_off},
      {"kms_swrast driver", {true, true, "kms_swrast"}, k_off},
      // No render node: the GPU cannot be reached, whatever EGL says.
      {"no node, gpu named", {false, true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"}, k_off},
      {"no node, llvmpipe", {false, true, "llvmpipe (LLVM 15.0.6, 256 bits)"}, k_off},
      {"no node, no gl", {false, false, ""}, k_off},
      // No GL on the display.
      {"node, no gl", {true, false, ""}, k_off},
      {"node, no gl, stale name", {true, false, "iris"}, k_off},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_rendering_policy(c.probe), c.expected) << c.what;
  }
}

TEST(UsableRenderNode, OnlyAnOpenableRenderDNumberedEntryCounts) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    bool expected;
  };
  const Case cases[] = {
      {"render node", {"renderD128"}, true},
      {"card only", {"card0"}, false},
      {"card and node", {"card0", "renderD129"}, true},
      {"no digits", {"renderD"}, false},
      {"other suffix", {"renderD128x", "renderDx"}, false},
      {"empty folder", {}, false},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    for (const auto& f : c.files) testing_support::write_file(dir.path() / f, "");
    EXPECT_EQ(usable_render_node(dir.path()), c.expected) << c.what;
  }
}

TEST(UsableRenderNode, AMissingFolderHasNone) {
  testing_support::TempDir dir;
  EXPECT_FALSE(usable_render_node(dir.path() / "dri"));
}

TEST(UsableRenderNode, AnEntryThatCannotBeOpenedForWritingIsNotUsable) {
  testing_support::TempDir dir;
  // A folder cannot be opened for writing, not even by root.
  std::filesystem::create_directory(dir.path() / "renderD128");
  EXPECT_FALSE(usable_render_node(dir.path()));
  testing_support::write_file(dir.path() / "renderD129", "");
  EXPECT_TRUE(usable_render_node(dir.path()));
}

}  // namespace
