// Drag regions in a real window under the test session's window manager,
// pressed with xdotool: a press moves the window, a double press toggles
// maximize, and an element marked "false" is left to the page.

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/dispatch.hpp"
#include "support/main_loop.hpp"
#include "web_harness.hpp"

using bridge_testing::WebHarness;
using nlohmann::json;

namespace {

const char* k_page = R"(<!doctype html><html><body style="margin:0">
<div id="bar" data-velloran-drag-region style="position:absolute;left:0;top:0;width:300px;height:80px;background:#358"></div>
<div id="off" data-velloran-drag-region="false" style="position:absolute;left:0;top:120px;width:300px;height:80px;background:#853"></div>
<script>
  window.pressed = [];
  document.addEventListener('mousedown', e => pressed.push([e.target.id, e.defaultPrevented]));
</script></body></html>)";

struct Point {
  int x = 0, y = 0;
};

class DragRegion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_web.load_html(k_page, velloran::configured_site_origin().serialize() + "/drag"));
    ASSERT_TRUE(WebHarness::run_until([&] { return gtk_widget_get_mapped(toplevel()); }));
  }

  GtkWidget* toplevel() { return gtk_widget_get_toplevel(GTK_WIDGET(m_web.view())); }

  // The client area's top-left on the screen.
  Point origin() {
    Point p;
    gdk_window_get_origin(gtk_widget_get_window(toplevel()), &p.x, &p.y);
    return p;
  }

  // The centre of a page element on the screen.
  Point centre_of(const std::string& id) {
    auto rect = m_web.run("const r = document.getElementById(" + json(id).dump() +
                          ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + "
                          "r.height / 2];");
    EXPECT_TRUE(rect.ok());
    int vx = 0, vy = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(m_web.view()), toplevel(), 0, 0, &vx, &vy);
    const Point o = origin();
    return {o.x + vx + static_cast<int>((*rect)[0].get<double>()),
            o.y + vy + static_cast<int>((*rect)[1].get<double>())};
  }

  static void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
  }

  json pressed() { return m_web.run("return pressed;").value(); }

  bool maximized() { return gtk_window_is_maximized(GTK_WINDOW(toplevel())) != FALSE; }

  // The window's state has changed; its new size reaches the web view and
  // the page's layout later. Points on the page are read once they have.
  bool laid_out() {
    return WebHarness::run_until([&] {
      GtkAllocation view{}, window{};
      gtk_widget_get_allocation(GTK_WIDGET(m_web.view()), &view);
      gtk_widget_get_allocation(toplevel(), &window);
      auto inner = m_web.run("return [innerWidth, innerHeight];");
      return view.width == window.width && view.height == window.height && inner.ok() &&
             *inner == json({view.width, view.height});
    });
  }

  WebHarness m_web{"main"};
};

TEST_F(DragRegion, APressOnTheRegionMovesTheWindowWithThePointer) {
  const Point start = origin();
  const Point grab = centre_of("bar");
  xdotool("mousemove " + std::to_string(grab.x) + " " + std::to_string(grab.y) + " mousedown 1");
  // The window manager takes the move over from where the pointer is when
  // the shell asks, and only then does motion move the window: wiggle by a
  // pixel near the grab until the window follows, then go to the target.
  int step = 0;
  const bool started = WebHarness::run_until([&] {
    xdotool("mousemove " + std::to_string(grab.x + 1 + (step++ % 2)) + " " +
            std::to_string(grab.y));
    testing_support::spin_for(std::chrono::milliseconds(20));
    return origin().x != start.x;
  });
  ASSERT_TRUE(started);
  const Point target{grab.x + 120, grab.y + 70};
  xdotool("mousemove " + std::to_string(target.x) + " " + std::to_string(target.y));
  const bool moved = WebHarness::run_until([&] {
    const Point now = origin();
    // Within the pixel the wiggle took before the move began.
    return now.x - start.x >= 118 && now.x - start.x <= 120 && now.y - start.y == 70;
  });
  xdotool("mouseup 1");
  ASSERT_TRUE(moved) << "window at " << origin().x << "," << origin().y << " from " << start.x
                     << "," << start.y;
  // The page's own listener never saw the press.
  EXPECT_EQ(pressed(), json::array());
}

TEST_F(DragRegion, ADoublePressTogglesMaximize) {
  ASSERT_FALSE(maximized());
  const Point at = centre_of("bar");
  xdotool("mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
          " click --repeat 2 --delay 80 1");
  ASSERT_TRUE(WebHarness::run_until([&] { return maximized(); }));
  ASSERT_TRUE(laid_out());
  // A press elsewhere first, so the next two count as a double press of
  // their own.
  const Point off = centre_of("off");
  xdotool("mousemove " + std::to_string(off.x) + " " + std::to_string(off.y) + " click 1");
  ASSERT_TRUE(WebHarness::run_until([&] { return pressed().size() == 1; }))
      << off.x << "," << off.y << " origin " << origin().x << "," << origin().y << " "
      << pressed().dump();
  const Point again = centre_of("bar");
  xdotool("mousemove " + std::to_string(again.x) + " " + std::to_string(again.y) +
          " click --repeat 2 --delay 80 1");
  ASSERT_TRUE(WebHarness::run_until([&] { return !maximized(); }));
  EXPECT_EQ(pressed(), json::parse(R"([["off", false]])"));
}

TEST_F(DragRegion, ARegionMarkedFalseIsLeftToThePage) {
  const Point start = origin();
  const Point at = centre_of("off");
  xdotool("mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " mousedown 1");
  // The press reaches the page's own listener, not cancelled: the drag
  // script, which runs first, let it through.
  ASSERT_TRUE(WebHarness::run_until([&] { return pressed().size() == 1; }));
  xdotool("mousemove " + std::to_string(at.x + 120) + " " + std::to_string(at.y + 70) +
          " mouseup 1");
  EXPECT_EQ(pressed(), json::parse(R"([["off", false]])"));
  // A double press there maximizes nothing either.
  xdotool("mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
          " click --repeat 2 --delay 80 1");
  ASSERT_TRUE(WebHarness::run_until([&] { return pressed().size() == 3; }));
  EXPECT_FALSE(maximized());
  const Point now = origin();
  EXPECT_EQ(now.x, start.x);
  EXPECT_EQ(now.y, start.y);
}

}  // namespace
