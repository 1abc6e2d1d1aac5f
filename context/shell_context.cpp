#include "context/shell_context.hpp"

namespace velloran {

namespace {

// The page files, through the shell's interface.
class Assets final : public shell::ContextAssets {
 public:
  explicit Assets(std::shared_ptr<const AppContext> owner) : m_owner(std::move(owner)) {}
  void prepare(const shell::ShellHandle& app) override {
    if (m_owner->asset_table) m_owner->asset_table->prepare_assets(app);
  }
  std::optional<shell::ContextAsset> get(std::string_view key) const override {
    if (!m_owner->asset_table) return std::nullopt;
    auto asset = m_owner->asset_table->get_asset(key);
    if (!asset) return std::nullopt;
    return shell::ContextAsset{std::move(asset->bytes), std::string(asset->mime_type)};
  }

 private:
  std::shared_ptr<const AppContext> m_owner;
};

std::string version_text(const SemVer& v) {
  std::string out =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  for (std::size_t i = 0; i < v.pre_release.size(); ++i) out += (i ? "." : "-") + v.pre_release[i];
  for (std::size_t i = 0; i < v.build.size(); ++i) out += (i ? "." : "+") + v.build[i];
  return out;
}

}  // namespace

shell::ShellContext make_shell_context(AppContext context) {
  auto owner = std::make_shared<const AppContext>(std::move(context));
  shell::ShellContext out;
  out.identifier = owner->settings.identifier;
  out.product_name = owner->package.name;
  out.version = version_text(owner->package.version);
  out.gtk_app_id_from_identifier = owner->settings.app.gtk_app_id_from_identifier;
  if (owner->default_window_icon) {
    const auto& image = *owner->default_window_icon;
    const auto bytes = image.bytes();
    if (image.width != 0 && image.height != 0 &&
        bytes.size() >= std::size_t{image.width} * image.height * 4)
      out.window_icon = shell::ContextIcon{bytes, image.width, image.height};
  }
  const auto& scope = owner->settings.app.security.asset_scheme.scope;
  if (const auto* list = std::get_if<std::vector<std::string>>(&scope)) {
    out.asset_scope.allow = *list;
  } else if (const auto* patterns = std::get_if<AssetScopePatterns>(&scope)) {
    out.asset_scope.allow = patterns->allow;
    out.asset_scope.deny = patterns->deny;
    out.asset_scope.require_literal_leading_dot = patterns->require_literal_leading_dot;
  }
  out.plugin_settings = owner->settings.plugins;
  out.access = owner->access_authority;
  out.assets = std::make_shared<Assets>(owner);
  out.owner = owner;
  return out;
}

}  // namespace velloran
