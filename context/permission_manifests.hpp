#pragma once
// Permission manifests of the shell's nine core command groups, the store
// plug-in's group, and the "core" manifest that gathers the core default sets.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velloran {

struct PermissionBundle {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // stored order
  bool operator==(const PermissionBundle&) const = default;
};

struct CommandPermission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;  // > 0 when present
  bool operator==(const CommandPermission&) const = default;
};

struct PermissionManifest {
  std::optional<PermissionBundle> default_set;
  std::map<std::string, CommandPermission> permissions;
  std::map<std::string, PermissionBundle> extra_sets;
  std::optional<nlohmann::json> scope_schema;
  bool operator==(const PermissionManifest&) const = default;
};

// Manifest key -> manifest, in ascending byte order of the key.
using PermissionManifestMap = std::map<std::string, PermissionManifest>;

// Any thread. The eleven compiled-in manifests.
PermissionManifestMap build_permission_manifests();

// "set_focus" -> "set-focus": the command part of its permission identifiers.
std::string permission_suffix(std::string_view command);

}  // namespace velloran
