// Files dragged onto a window reach its event handlers as file-drag events.
// A real file drag cannot be produced under Xvfb by the test tools at hand,
// so the test drives the shell's own drag entries (the web view's drag
// signals call the same ones) on a real window in the main loop.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "context/shell_context.hpp"
#include "shell/app.hpp"
#include "shell/main_thread.hpp"
#include "support/poll.hpp"
#include "window/window_impl.hpp"

namespace {

using shell::FileDragKind;
using shell::WindowFileDrag;

class FileDrag : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    auto app = shell::build_app(shell::new_app_builder(),
                                velloran::make_shell_context(velloran::build_app_context()));
    ASSERT_TRUE(app.ok()) << app.error().message;
    s_app = std::move(app).value().release();
  }

  void SetUp() override {
    if (!s_app) GTEST_SKIP() << "needs the test session's display";
    shell::WindowSettings settings;
    settings.label = "drag-" + std::to_string(++s_windows);
    settings.visible = false;
    const shell::ShellHandle handle(s_app->state);
    auto builder = shell::window_builder_from_settings(handle, settings);
    ASSERT_TRUE(builder.ok()) << builder.error().message;
    auto window = shell::build_window(std::move(builder).value());
    ASSERT_TRUE(window.ok()) << window.error().message;
    m_window.emplace(*window);
    auto events = m_events;
    shell::subscribe_window_events(*m_window, [events](const shell::ShellWindowEvent& e) {
      if (auto* drag = std::get_if<WindowFileDrag>(&e)) events->push_back(*drag);
    });
    // The subscription takes effect on the next pass of the loop.
    bool subscribed = false;
    shell::post_to_main([&] { subscribed = true; });
    ASSERT_TRUE(pump_until([&] { return subscribed; }));
  }

  // Runs the loop until `done`; also lets every job queued before it run.
  template <class F>
  static bool pump_until(F done) {
    return testing_support::eventually([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return done();
    });
  }
  // Runs the loop until everything queued so far has run.
  static void settle() {
    bool reached = false;
    shell::post_to_main([&] { reached = true; });
    ASSERT_TRUE(pump_until([&] { return reached; }));
  }

  shell::WindowImpl& impl() { return m_window->impl(); }

  static inline shell::App* s_app = nullptr;
  static inline int s_windows = 0;
  std::optional<shell::ShellWindow> m_window;
  std::shared_ptr<std::vector<WindowFileDrag>> m_events =
      std::make_shared<std::vector<WindowFileDrag>>();
};

const std::vector<std::string> k_paths{"/home/u/a.txt", "/home/u/dir with space/b.png"};

TEST_F(FileDrag, EnterMoveAndDropReportPathsAndPosition) {
  shell::file_drag_motion(impl(), 10, 20);  // the file list is not there yet
  EXPECT_TRUE(m_events->empty());
  EXPECT_FALSE(shell::file_drag_data(impl(), k_paths));
  shell::file_drag_motion(impl(), 30, 40);
  // GTK sends a leave right before the drop; the drop wins.
  shell::file_drag_leave(impl());
  EXPECT_TRUE(shell::file_drag_drop(impl(), 31, 41));
  settle();
  const std::vector<WindowFileDrag> expected{
      {FileDragKind::Entered, k_paths, {10, 20}},
      {FileDragKind::Over, {}, {30, 40}},
      {FileDragKind::Dropped, k_paths, {31, 41}},
  };
  EXPECT_EQ(*m_events, expected);
}

TEST_F(FileDrag, ALeaveIsReportedAndTheNextDragStartsAfresh) {
  shell::file_drag_motion(impl(), 5, 6);
  EXPECT_FALSE(shell::file_drag_data(impl(), {"/tmp/one"}));
  shell::file_drag_leave(impl());
  settle();
  shell::file_drag_motion(impl(), 7, 8);
  EXPECT_FALSE(shell::file_drag_data(impl(), {"/tmp/two"}));
  settle();
  const std::vector<WindowFileDrag> expected{
      {FileDragKind::Entered, {"/tmp/one"}, {5, 6}},
      {FileDragKind::Left, {}, {}},
      {FileDragKind::Entered, {"/tmp/two"}, {7, 8}},
  };
  EXPECT_EQ(*m_events, expected);
}

TEST_F(FileDrag, ADropBeforeTheFileListWaitsForIt) {
  shell::file_drag_motion(impl(), 1, 2);
  EXPECT_FALSE(shell::file_drag_drop(impl(), 3, 4));
  settle();
  EXPECT_TRUE(m_events->empty());
  EXPECT_TRUE(shell::file_drag_data(impl(), k_paths));  // the caller finishes the drag now
  settle();
  const std::vector<WindowFileDrag> expected{
      {FileDragKind::Entered, k_paths, {3, 4}},
      {FileDragKind::Dropped, k_paths, {3, 4}},
  };
  EXPECT_EQ(*m_events, expected);
}

TEST_F(FileDrag, ALeaveWithoutAFileListReportsNothing) {
  shell::file_drag_motion(impl(), 1, 2);
  shell::file_drag_leave(impl());
  settle();
  EXPECT_TRUE(m_events->empty());
}

}  // namespace
