#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "command/cmds/commands.hpp"
#include "command/env_lock.hpp"
#include "shell/text.hpp"

namespace velloran::cmds {

shell::Result<std::string> get_env_var(const std::string& name) {
  // A name with a NUL cannot reach getenv whole; it names no variable.
  if (name.find('\0') != std::string::npos) {
    return shell::make_error("environment variable not found");
  }
  std::string value;
  {
    std::shared_lock lock(env_lock());
    const char* raw = std::getenv(name.c_str());
    if (raw == nullptr) return shell::make_error("environment variable not found");
    value.assign(raw);
  }
  if (!shell::is_utf8(value)) {
    return shell::make_error("environment variable was not valid unicode: " +
                             shell::debug_quoted(value, shell::Apostrophe::escape));
  }
  return value;
}

}  // namespace velloran::cmds
