#include "context_access.hpp"

#include "context/app_context.hpp"

namespace shell {

std::string context_identifier(const velloran::AppContext& context) {
  return context.settings.identifier;
}

std::string context_product_name(const velloran::AppContext& context) {
  return context.package.name;
}

std::string context_version(const velloran::AppContext& context) {
  // The package's parsed version, written back as text.
  const auto& v = context.package.version;
  std::string out =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  for (std::size_t i = 0; i < v.pre_release.size(); ++i) out += (i ? "." : "-") + v.pre_release[i];
  for (std::size_t i = 0; i < v.build.size(); ++i) out += (i ? "." : "+") + v.build[i];
  return out;
}

std::optional<IconPixels> context_window_icon(const velloran::AppContext& context) {
  if (!context.default_window_icon) return std::nullopt;
  const auto& image = *context.default_window_icon;
  auto bytes = image.bytes();
  if (image.width == 0 || image.height == 0 ||
      bytes.size() < std::size_t{image.width} * image.height * 4)
    return std::nullopt;
  return IconPixels{bytes.data(), image.width, image.height};
}

std::optional<AssetBytes> context_asset(const velloran::AppContext& context, std::string_view key) {
  if (!context.asset_table) return std::nullopt;
  auto asset = context.asset_table->get_asset(key);
  if (!asset) return std::nullopt;
  return AssetBytes{std::move(asset->bytes), std::string(asset->mime_type)};
}

std::optional<std::string> context_gtk_app_id(const velloran::AppContext& context) {
  if (!context.settings.app.gtk_app_id_from_identifier) return std::nullopt;
  return context.settings.identifier;
}

void context_prepare_assets(const velloran::AppContext& context, const ShellHandle& app) {
  if (context.asset_table) context.asset_table->prepare_assets(app);
}

}  // namespace shell

namespace shell {

ScopeSettings context_asset_scope(const velloran::AppContext& context) {
  ScopeSettings out;
  const auto& scope = context.settings.app.security.asset_scheme.scope;
  if (const auto* list = std::get_if<std::vector<std::string>>(&scope)) {
    out.allow = *list;
  } else if (const auto* patterns = std::get_if<velloran::AssetScopePatterns>(&scope)) {
    out.allow = patterns->allow;
    out.deny = patterns->deny;
    out.require_literal_leading_dot = patterns->require_literal_leading_dot;
  }
  return out;
}

nlohmann::json context_plugin_settings(const velloran::AppContext& context, std::string_view name) {
  auto it = context.settings.plugins.find(std::string(name));
  return it == context.settings.plugins.end() ? nlohmann::json(nullptr) : it->second;
}

}  // namespace shell
