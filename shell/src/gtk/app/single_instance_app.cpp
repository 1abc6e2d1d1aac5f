// The program's form of the guard: the identifier comes from the application.
// Kept apart so that tests of the guard link without the rest of the shell.

#include "shell/single_instance.hpp"

namespace shell {

std::unique_ptr<Plugin> make_single_instance_guard(ActivationCallback callback) {
  SingleInstanceOptions options;
  options.identifier = [](const ShellHandle& app) { return app_identifier(app); };
  return make_single_instance_guard(std::move(callback), std::move(options));
}

}  // namespace shell
