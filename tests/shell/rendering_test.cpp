// Pages keep WebGL, CSS 3D transforms and video in the rendering mode the
// shell chooses for this display, and with compositing through GL off.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "web/rendering_probe.hpp"
#include "web_harness.hpp"

namespace {

using bridge_testing::WebHarness;

struct Mode {
  const char* name;
  std::function<void(WebKitSettings*)> apply;
};

const Mode k_modes[] = {
    {"chosen for this display", [](WebKitSettings* s) { shell::apply_rendering_policy(s); }},
    {"never accelerated",
     [](WebKitSettings* s) {
       webkit_settings_set_hardware_acceleration_policy(s,
                                                        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
     }},
};

std::unique_ptr<WebHarness> harness_in(const Mode& mode) {
  auto h = std::make_unique<WebHarness>();
  mode.apply(webkit_web_view_get_settings(h->view()));
  return h;
}

TEST(RenderingProbe, EglOnTheTestDisplayIsASoftwareRasteriser) {
  // The test session's display is a virtual frame buffer: it can only offer
  // GL rendered in software, which the probe must name as such.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  shell::RenderProbe probe;
  probe.render_node = true;  // as if a GPU's node were there
  shell::probe_display_egl(gdk_display_get_default(), probe);
  EXPECT_TRUE(probe.gl_available);
  EXPECT_FALSE(probe.renderer.empty());
  EXPECT_EQ(shell::choose_rendering_policy(probe), shell::RenderingPolicy::NoCompositingThroughGl)
      << probe.renderer;
}

TEST(RenderingMode, AWebGlContextDrawsAndReadsBack) {
  for (const auto& mode : k_modes) {
    SCOPED_TRACE(mode.name);
    auto h = harness_in(mode);
    ASSERT_TRUE(h->load_html("<!doctype html><body></body>", "https://page.test/"));
    for (const char* kind : {"webgl", "webgl2"}) {
      SCOPED_TRACE(kind);
      auto pixel = h->run(std::string("const c = document.createElement('canvas');"
                                      "c.width = c.height = 4;"
                                      "const gl = c.getContext('") +
                          kind +
                          "');"
                          "if (!gl) return 'no context';"
                          "gl.clearColor(0.2, 0.4, 0.6, 1.0);"
                          "gl.clear(gl.COLOR_BUFFER_BIT);"
                          "const px = new Uint8Array(4);"
                          "gl.readPixels(1, 1, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);"
                          "return Array.from(px);");
      ASSERT_TRUE(pixel) << pixel.error().message;
      EXPECT_EQ(*pixel, nlohmann::json::array({51, 102, 153, 255}));
    }
  }
}

TEST(RenderingMode, AVideoPlaysFrames) {
  // The video's source is a stream of a canvas being redrawn, so the test
  // needs no media file; the stream needs media streams on.
  for (const auto& mode : k_modes) {
    SCOPED_TRACE(mode.name);
    auto h = harness_in(mode);
    webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(h->view()), TRUE);
    ASSERT_TRUE(
        h->load_html("<!doctype html><canvas id=c width=64 height=48></canvas>"
                     "<video id=v muted></video>",
                     "https://page.test/"));
    auto played = h->run(R"(
      const c = document.getElementById('c');
      const g = c.getContext('2d');
      let n = 0;
      const timer = setInterval(() => {
        g.fillStyle = n++ % 2 ? '#f00' : '#0f0';
        g.fillRect(0, 0, 64, 48);
      }, 20);
      const v = document.getElementById('v');
      v.srcObject = c.captureStream(30);
      await v.play();
      // Waits for decoded frames, not for a time.
      while (v.getVideoPlaybackQuality().totalVideoFrames < 5)
        await new Promise(r => setTimeout(r, 20));
      clearInterval(timer);
      return {width: v.videoWidth, height: v.videoHeight, paused: v.paused};
    )");
    ASSERT_TRUE(played) << played.error().message;
    EXPECT_EQ(*played, (nlohmann::json{{"width", 64}, {"height", 48}, {"paused", false}}));
  }
}

// Where the blue box lies in column `x` of what is on screen: its first row
// and how many rows it covers (none: -1, 0).
std::pair<int, int> blue_span(GdkPixbuf* image, int x) {
  const int height = gdk_pixbuf_get_height(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const guchar* data = gdk_pixbuf_get_pixels(image);
  int first = -1, rows = 0;
  for (int y = 0; y < height; ++y) {
    const guchar* px = data + y * stride + x * channels;
    if (px[2] > 200 && px[0] < 60 && px[1] < 60) {
      if (first < 0) first = y;
      ++rows;
    }
  }
  return {first, rows};
}

// The columns holding blue, first and last; none: -1, -1.
std::pair<int, int> blue_columns(GdkPixbuf* image) {
  int first = -1, last = -1;
  for (int x = 0; x < gdk_pixbuf_get_width(image); ++x) {
    if (blue_span(image, x).second == 0) continue;
    if (first < 0) first = x;
    last = x;
  }
  return {first, last};
}

TEST(RenderingMode, ACss3dRotationIsDrawnOnScreen) {
  // A 100 px square turned about its vertical axis under perspective, read
  // back from the window as the user sees it: narrower than the square,
  // with its top edge slanting towards the vanishing point.
  const std::string page =
      "<!doctype html><style>body{margin:0;background:#fff}"
      "#box{position:absolute;left:100px;top:50px;width:100px;height:100px;background:#00f;"
      "transform:perspective(150px) rotateY(50deg)}</style><div id=box></div>";
  for (const auto& mode : k_modes) {
    SCOPED_TRACE(mode.name);
    auto h = harness_in(mode);
    ASSERT_TRUE(h->load_html(page, "https://page.test/"));
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(h->view()));
    ASSERT_NE(window, nullptr);
    GdkPixbuf* image = nullptr;
    // Polled until the page has reached the screen.
    const bool drawn = WebHarness::run_until([&] {
      if (image) g_object_unref(image);
      image = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                         gdk_window_get_height(window));
      return image && blue_columns(image).first >= 0;
    });
    ASSERT_TRUE(drawn) << "the box never reached the screen";
    const auto [first, last] = blue_columns(image);
    const int width = last - first + 1;
    EXPECT_GT(width, 10);
    EXPECT_LT(width, 95) << "not turned";
    const int left_top = blue_span(image, first + 2).first;
    const int right_top = blue_span(image, last - 2).first;
    EXPECT_GT(std::abs(left_top - right_top), 5)
        << "top edge flat (" << left_top << ", " << right_top << "): no perspective";
    g_object_unref(image);
  }
}

}  // namespace
