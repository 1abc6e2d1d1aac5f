// The application builder: what the program registers before the build.

#include <algorithm>

#include "app/app_state.hpp"

namespace shell {

namespace {

bool unhandled_dispatcher(CommandCall&) {
  return false;
}

Result<void> empty_setup_hook(const ShellHandle&) {
  return success();
}

}  // namespace

AppBuilder::AppBuilder() : dispatcher(unhandled_dispatcher), setup_hook(empty_setup_hook) {}

std::unique_ptr<AppBuilder> new_app_builder() {
  return std::make_unique<AppBuilder>();
}

void install_menu_factory(AppBuilder& builder, MenuFactory factory) {
  builder.menu_factory = factory;
}

void register_plugin(AppBuilder& builder, std::unique_ptr<Plugin> plugin) {
  std::erase_if(builder.plugins, [&](const auto& p) { return p->name() == plugin->name(); });
  builder.plugins.push_back(std::move(plugin));
}

void install_command_dispatcher(AppBuilder& builder, CommandDispatcher dispatcher) {
  builder.dispatcher = dispatcher ? dispatcher : unhandled_dispatcher;
}

void install_setup_hook(AppBuilder& builder, SetupHook hook) {
  builder.setup_hook = hook ? hook : empty_setup_hook;
}

}  // namespace shell
