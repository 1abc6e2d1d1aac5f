#include "context/app_settings.hpp"

#include "context/unwrap.hpp"

#if !defined(VELLORAN_AUTHORS) || !defined(VELLORAN_DESCRIPTION) || !defined(VELLORAN_PACKAGE_NAME)
#error \
    "VELLORAN_AUTHORS, VELLORAN_DESCRIPTION and VELLORAN_PACKAGE_NAME come from the build settings"
#endif

namespace velloran {

AssetSchemeSettings default_asset_scheme_settings() {
  return AssetSchemeSettings{std::vector<std::string>{}, false};
}

AppSettings make_app_settings(const AssetSchemeSettings& asset_scheme) {
  AppSettings s;
  s.product_name = std::string(k_product_name);
  s.version = std::string(k_version_text);
  s.identifier = std::string(k_identifier);

  SecuritySettings& sec = s.app.security;
  sec.asset_csp_modification_disabled = true;
  // Which paths the asset scheme may serve: none as built in.
  sec.asset_scheme.scope = AssetScopePatterns{{}, {}, false};
  sec.asset_scheme.enable = asset_scheme.enable;
  sec.pattern = BrownfieldPattern{};

  s.build.frontend_source = FrontendDirectory{"../src"};

  PackagingSection& p = s.packaging;
  p.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
             "icons/icon.ico"};
  p.linux_bundle.rpm = default_bundle_settings<RpmPackaging>();
  p.macos_bundle = default_bundle_settings<MacPackaging>();
  p.ios_bundle = default_bundle_settings<IosPackaging>();
  p.active = true;
  p.local_tools_directory = false;
  p.updater_artifacts = false;
  p.targets = AllTargets{};
  p.android_bundle = AndroidPackaging{24, std::nullopt};
  return s;
}

PackageIdentity make_package_identity(std::string_view version_text) {
  PackageIdentity id;
  id.name = std::string(k_product_name);
  id.version = unwrap(parse_version(version_text));
  id.authors = VELLORAN_AUTHORS;
  id.description = VELLORAN_DESCRIPTION;
  id.package_name = VELLORAN_PACKAGE_NAME;
  return id;
}

}  // namespace velloran
