#pragma once
// The few fields of the application context that the shell reads, in one
// place, so the rest of the shell does not depend on the context's layout.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/file_scope.hpp"

namespace shell {

struct IconPixels {
  const std::uint8_t* rgba = nullptr;  // unpremultiplied, 4 bytes a pixel; static data
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::string context_identifier(const velloran::AppContext& context);
std::string context_product_name(const velloran::AppContext& context);
std::string context_version(const velloran::AppContext& context);
std::optional<IconPixels> context_window_icon(const velloran::AppContext& context);
struct AssetBytes {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
};

// Main thread. Decoded file for a key ("/index.html"), or none.
std::optional<AssetBytes> context_asset(const velloran::AppContext& context, std::string_view key);
// The GTK application id the context asks for, or none.
std::optional<std::string> context_gtk_app_id(const velloran::AppContext& context);
// The asset scheme's scope settings (a plain list is all allowed patterns).
ScopeSettings context_asset_scope(const velloran::AppContext& context);
// A plug-in's settings by its name; null when the context gives none.
nlohmann::json context_plugin_settings(const velloran::AppContext& context, std::string_view name);
// Main thread, once, when the loop is ready.
void context_prepare_assets(const velloran::AppContext& context, const ShellHandle& app);

}  // namespace shell
