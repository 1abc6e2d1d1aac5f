#include "context/app_context.hpp"

#include <unistd.h>

#include <cstdlib>
#include <new>

namespace velloran {

namespace {

// A failed allocation ends the process at once: no unwinding report, no
// partial record.
[[noreturn]] void out_of_memory() noexcept {
  static constexpr char k_msg[] =
      "memory allocation failed while building the application context\n";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, k_msg, sizeof k_msg - 1);
  std::abort();
}

AppContext assemble(const ContextTexts& texts) {
  const AssetSchemeSettings asset_scheme_defaults = default_asset_scheme_settings();
  AppSettings settings = make_app_settings(asset_scheme_defaults);
  std::unique_ptr<AssetProvider> assets = make_embedded_asset_table();
  const std::string version_text(texts.version);
  PackageIdentity package = make_package_identity(version_text);
  PermissionManifestMap manifests = build_permission_manifests();
  CommandAccessTable table = build_command_access_table(texts.grants);
  auto authority = std::make_shared<const AccessAuthority>(
      make_access_authority(std::move(manifests), std::move(table)));

  AppContext c;
  c.settings = std::move(settings);
  c.package = std::move(package);
  c.application_icon = std::nullopt;
  c.default_window_icon = velloran::default_window_icon();
  c.access_authority = std::move(authority);
  c.asset_table = std::move(assets);
  c.page_api_scripts = std::nullopt;
  c.page_pattern = PagePattern::Brownfield;
  return c;
}

}  // namespace

AppContext build_app_context(const ContextTexts& texts) {
  try {
    return assemble(texts);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

}  // namespace velloran
