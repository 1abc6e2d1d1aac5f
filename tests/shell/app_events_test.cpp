// The application's event emitter exists from the start of build_app, before
// any web view: plug-ins set up there (the store among them) emit through it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "context/app_context.hpp"
#include "context/shell_context.hpp"
#include "shell/app.hpp"
#include "shell/store.hpp"

namespace {

class EmitterProbe final : public shell::Plugin {
 public:
  explicit EmitterProbe(bool& seen) : m_seen(seen) {}
  std::string_view name() const override { return "emitter-probe"; }
  shell::Result<void> setup(const shell::ShellHandle& app) override {
    m_seen = shell::app_events(app) != nullptr;
    return shell::success();
  }

 private:
  bool& m_seen;
};

TEST(AppEvents, PluginSetupAndTheBuiltAppHaveAnEmitterBeforeAnyWebView) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test session's display";
  bool seen_in_setup = false;
  auto builder = shell::new_app_builder();
  shell::register_plugin(*builder, std::make_unique<EmitterProbe>(seen_in_setup));
  auto app = shell::build_app(std::move(builder),
                              velloran::make_shell_context(velloran::build_app_context()));
  ASSERT_TRUE(app.ok()) << app.error().message;
  EXPECT_TRUE(seen_in_setup);

  const shell::ShellHandle handle((*app)->state);
  auto events = shell::app_events(handle);
  ASSERT_NE(events, nullptr);
  EXPECT_TRUE(shell::list_windows(handle).empty());
  // With no page listening the event reaches nobody, and that is no error.
  auto sent = events->emit(shell::kStoreChangeEvent, R"({"key":"k","value":1})");
  EXPECT_TRUE(sent.ok()) << sent.error().message;
}

}  // namespace
