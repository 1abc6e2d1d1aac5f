#include "app/context_access.hpp"

namespace shell {

std::string context_identifier(const ShellContext& context) {
  return context.identifier;
}

std::string context_product_name(const ShellContext& context) {
  return context.product_name;
}

std::string context_version(const ShellContext& context) {
  return context.version;
}

std::optional<IconPixels> context_window_icon(const ShellContext& context) {
  if (!context.window_icon) return std::nullopt;
  const auto& icon = *context.window_icon;
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() < std::size_t{icon.width} * icon.height * 4)
    return std::nullopt;
  return IconPixels{icon.rgba.data(), icon.width, icon.height};
}

std::optional<AssetBytes> context_asset(const ShellContext& context, std::string_view key) {
  if (!context.assets) return std::nullopt;
  return context.assets->get(key);
}

std::optional<std::string> context_gtk_app_id(const ShellContext& context) {
  if (!context.gtk_app_id_from_identifier) return std::nullopt;
  return context.identifier;
}

ScopeSettings context_asset_scope(const ShellContext& context) {
  return context.asset_scope;
}

nlohmann::json context_plugin_settings(const ShellContext& context, std::string_view name) {
  auto it = context.plugin_settings.find(std::string(name));
  return it == context.plugin_settings.end() ? nlohmann::json(nullptr) : it->second;
}

void context_prepare_assets(const ShellContext& context, const ShellHandle& app) {
  if (context.assets) context.assets->prepare(app);
}

}  // namespace shell
