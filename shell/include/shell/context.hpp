#pragma once
// What the shell takes of an application context. The application fills it
// (from whatever record it generates) and hands it to build_app, which keeps
// it, and everything `owner` holds, for the life of the process. The shell
// itself knows no application's context layout.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.hpp"
#include "shell/file_scope.hpp"
#include "shell/url.hpp"

namespace shell {

class ShellHandle;

// One built-in page file, decoded.
struct ContextAsset {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
};

// The application's built-in page files, served under its content scheme.
class ContextAssets {
 public:
  virtual ~ContextAssets() = default;
  // Main thread, once, when the loop is ready.
  virtual void prepare(const ShellHandle& app) = 0;
  // Any thread. The decoded file for a key ("/index.html"), or none.
  virtual std::optional<ContextAsset> get(std::string_view key) const = 0;
};

// Straight-alpha RGBA, 4 bytes a pixel, rows top to bottom; the bytes stay
// valid as long as the context's owner.
struct ContextIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ShellContext {
  std::string identifier;    // names the per-user folders
  std::string product_name;  // answered to "app|name"
  std::string version;       // answered to "app|version"
  bool gtk_app_id_from_identifier = false;
  std::optional<ContextIcon> window_icon;  // for windows whose settings name none
  ScopeSettings asset_scope;               // the asset scheme's allowed and forbidden paths
  std::map<std::string, nlohmann::json> plugin_settings;  // by plug-in name
  // Admits or refuses the shell's own commands; none refuses them all.
  std::shared_ptr<const AccessCheck> access;
  // The remote origins whose pages the shell's own commands serve, besides
  // the application's own content (see admits_shell_command).
  std::vector<UrlOrigin> command_origins;
  std::shared_ptr<ContextAssets> assets;  // none: no page files
  std::shared_ptr<const void> owner;      // the application's own record
};

}  // namespace shell
