#include "command/arguments.hpp"

#include <string>

namespace velloran {
namespace {

shell::Error argument_error(std::string_view command, std::string_view key,
                            const std::string& reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return shell::make_error(std::move(text));
}

}  // namespace

shell::Result<std::string> take_command_argument(const shell::CommandCall& call,
                                                 std::string_view command, std::string_view key) {
  const auto* json = std::get_if<nlohmann::json>(&call.args);
  if (json == nullptr) {
    return argument_error(command, key,
                          "command " + std::string(command) + " expected a value for key " +
                              std::string(key) + " but the IPC call used a bytes payload");
  }
  // find() gives end() on anything but an object, too.
  const auto it = json->find(key);
  if (it == json->end()) {
    return argument_error(
        command, key,
        "command " + std::string(command) + " missing required key " + std::string(key));
  }
  if (it->is_string()) {
    return it->get<std::string>();
  }
  return argument_error(command, key,
                        "invalid type: " + shell::describe_json_value(*it) + ", expected a string");
}

}  // namespace velloran
