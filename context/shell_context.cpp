#include "context/shell_context.hpp"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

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

// The origins that the table's remote entries name by host, as
// "https://api.example.net/*" or "asset://localhost/*" do; an entry with a
// wildcard in its scheme, host or port names none.
std::vector<shell::UrlOrigin> named_origins(const CommandAccessTable& table) {
  std::vector<shell::UrlOrigin> out;
  for (const auto& [key, grants] : table.allowed_commands) {
    for (const CommandGrant& grant : grants) {
      const auto* remote = std::get_if<RemoteOrigin>(&grant.origin);
      if (remote == nullptr) continue;
      const UrlPattern& pattern = *remote->pattern.compiled;
      auto scheme = pattern.protocol.fixed_text();
      auto host = pattern.hostname.fixed_text();
      auto port = pattern.port.fixed_text();
      if (!scheme || !host || !port || host->empty()) continue;
      shell::UrlOrigin origin{false, std::move(*scheme), std::move(*host), std::nullopt};
      if (!port->empty()) {
        // The compiled pattern holds a port only in range and never the default.
        origin.port = static_cast<std::uint16_t>(std::stoul(*port));
      }
      if (std::find(out.begin(), out.end(), origin) == out.end()) out.push_back(std::move(origin));
    }
  }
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
  if (owner->access_authority)
    out.command_origins = named_origins(owner->access_authority->table());
  out.assets = std::make_shared<Assets>(owner);
  out.owner = owner;
  return out;
}

}  // namespace velloran
