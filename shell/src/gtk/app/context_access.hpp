#pragma once
// The few fields of the application context that the shell reads, in one
// place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/file_scope.hpp"

namespace shell {

struct IconPixels {
  const std::uint8_t* rgba = nullptr;  // unpremultiplied, 4 bytes a pixel; kept by the context
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::string context_identifier(const ShellContext& context);
std::string context_product_name(const ShellContext& context);
std::string context_version(const ShellContext& context);
std::optional<IconPixels> context_window_icon(const ShellContext& context);
using AssetBytes = ContextAsset;

// Main thread. Decoded file for a key ("/index.html"), or none.
std::optional<AssetBytes> context_asset(const ShellContext& context, std::string_view key);
// The GTK application id the context asks for, or none.
std::optional<std::string> context_gtk_app_id(const ShellContext& context);
// The asset scheme's scope settings.
ScopeSettings context_asset_scope(const ShellContext& context);
// A plug-in's settings by its name; null when the context gives none.
nlohmann::json context_plugin_settings(const ShellContext& context, std::string_view name);
// Main thread, once, when the loop is ready.
void context_prepare_assets(const ShellContext& context, const ShellHandle& app);

}  // namespace shell
