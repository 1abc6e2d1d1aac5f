#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "shell/panic.hpp"

namespace velloran {
namespace {

TEST(AppContext, MembersAsBuilt) {
  const AppContext c = build_app_context();
  EXPECT_FALSE(c.application_icon.has_value());
  EXPECT_FALSE(c.page_api_scripts.has_value());
  EXPECT_EQ(c.page_pattern, PagePattern::Brownfield);
  ASSERT_TRUE(c.default_window_icon.has_value());
  EXPECT_EQ(c.default_window_icon->width, 32u);
  EXPECT_EQ(c.default_window_icon->height, 32u);
  EXPECT_EQ(c.default_window_icon->bytes().size(), 4096u);
  EXPECT_EQ(c.default_window_icon->bytes().data(), default_window_icon().bytes().data());
  ASSERT_TRUE(c.access_authority);
  EXPECT_EQ(c.access_authority->manifests().size(), 11u);
  EXPECT_EQ(c.access_authority->table().allowed_commands.size(), 120u);
  ASSERT_TRUE(c.asset_table);
  EXPECT_EQ(c.asset_table->list_assets().size(), 3u);
  shell::Caller main_https{"main", "main", shell::CallOrigin::Remote, "https://x.example/"};
  EXPECT_TRUE(c.access_authority->admits("plugin:event|listen", main_https));
}

TEST(AppContext, PackageIdentity) {
  const AppContext c = build_app_context();
  EXPECT_EQ(c.package.name, "Velloran");
  EXPECT_EQ(c.package.version, (SemVer{1, 0, 0, {}, {}}));
  EXPECT_FALSE(c.package.authors.empty());
  EXPECT_FALSE(c.package.description.empty());
  EXPECT_FALSE(c.package.package_name.empty());
  // Two copies of the product name, not one shared text.
  ASSERT_TRUE(c.settings.product_name.has_value());
  EXPECT_EQ(*c.settings.product_name, c.package.name);
  EXPECT_NE(c.settings.product_name->data(), c.package.name.data());
}

TEST(AppContext, ConfigurationRecord) {
  const AppContext c = build_app_context();
  const AppSettings& s = c.settings;
  EXPECT_EQ(s.identifier, "com.vlr.app.desktop");
  EXPECT_EQ(s.version, std::optional<std::string>("1.0.0"));
  EXPECT_FALSE(s.schema || s.main_executable_name);
  EXPECT_TRUE(s.app.windows.empty());
  EXPECT_FALSE(s.app.tray_icon || s.app.macos_private_api || s.app.global_page_api ||
               s.app.gtk_app_id_from_identifier);
  const SecuritySettings& sec = s.app.security;
  EXPECT_FALSE(sec.csp || sec.dev_csp || sec.headers || sec.freeze_prototype);
  EXPECT_EQ(sec.asset_csp_modification_disabled, AssetCspModification(true));
  EXPECT_EQ(sec.asset_scheme.scope, AssetScope(AssetScopePatterns{{}, {}, false}));
  const auto& scope = std::get<AssetScopePatterns>(sec.asset_scheme.scope);
  ASSERT_TRUE(scope.require_literal_leading_dot.has_value());  // present and off, not absent
  EXPECT_FALSE(*scope.require_literal_leading_dot);
  EXPECT_FALSE(sec.asset_scheme.enable);
  EXPECT_TRUE(std::holds_alternative<BrownfieldPattern>(sec.pattern));
  EXPECT_TRUE(sec.capabilities.empty());

  EXPECT_EQ(s.build.frontend_source, std::optional<FrontendSource>(FrontendDirectory{"../src"}));
  EXPECT_FALSE(s.build.build_tool || s.build.dev_url || s.build.before_dev_command ||
               s.build.before_build_command || s.build.before_packaging_command ||
               s.build.features || s.build.prune_commands);
  EXPECT_TRUE(s.build.additional_watch_folders.empty());

  const PackagingSection& p = s.packaging;
  EXPECT_TRUE(p.active);
  EXPECT_TRUE(std::holds_alternative<AllTargets>(p.targets));
  EXPECT_EQ(p.updater_artifacts, UpdaterArtifacts(false));
  EXPECT_EQ(p.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                               "icons/128x128@2x.png", "icons/icon.icns",
                                               "icons/icon.ico"}));
  EXPECT_FALSE(p.publisher || p.homepage || p.resources || p.copyright || p.licence ||
               p.licence_file || p.category || p.file_associations || p.short_description ||
               p.long_description || p.external_executables || p.local_tools_directory);
  EXPECT_EQ(p.linux_bundle.rpm, default_bundle_settings<RpmPackaging>());
  EXPECT_EQ(p.macos_bundle, default_bundle_settings<MacPackaging>());
  EXPECT_EQ(p.ios_bundle, default_bundle_settings<IosPackaging>());
  EXPECT_EQ(p.android_bundle.min_sdk_version, 24u);
  EXPECT_FALSE(p.android_bundle.version_code);
  EXPECT_TRUE(p.windows_bundle.allow_downgrades);
  EXPECT_TRUE(p.windows_bundle.runtime_install.silent);
  EXPECT_TRUE(s.plugins.empty());
}

TEST(AppContext, BuildIsDeterministic) {
  const AppContext a = build_app_context();
  const AppContext b = build_app_context();
  EXPECT_EQ(a.settings, b.settings);
  EXPECT_EQ(a.package, b.package);
  EXPECT_EQ(a.default_window_icon, b.default_window_icon);
  EXPECT_EQ(a.access_authority->manifests(), b.access_authority->manifests());
  EXPECT_EQ(a.access_authority->table(), b.access_authority->table());
  const auto la = a.asset_table->list_assets(), lb = b.asset_table->list_assets();
  ASSERT_EQ(la.size(), lb.size());
  for (std::size_t i = 0; i < la.size(); ++i) {
    EXPECT_EQ(la[i].first, lb[i].first);
    EXPECT_EQ(la[i].second.data(), lb[i].second.data());  // static data, not copied
  }
  // Moving hands the record over whole.
  AppContext moved = build_app_context();
  const auto* authority = moved.access_authority.get();
  AppContext target = std::move(moved);
  EXPECT_EQ(target.access_authority.get(), authority);
}

// Each kind of compiled-in text, made unparsable, ends the build with one
// panic at the build's location.
TEST(AppContext, UnparsableTextPanicsWithTheUnwrapReport) {
  ContextTexts bad_version;
  bad_version.version = "1.0";
  ContextTexts bad_label;
  bad_label.grants.window_label = "ma[in";
  ContextTexts bad_origin;
  bad_origin.grants.remote_origins[6] = "https://h.test/:id";
  const std::pair<ContextTexts, std::string> cases[] = {
      {bad_version, "Error(\"unexpected end of input after minor version number\")"},
      {bad_label, "PatternError { pos: 2, msg: \"unclosed character class\" }"},
      {bad_origin, "UrlPatternError { pos: 15, msg: \"named groups are not supported\" }"},
  };
  for (const auto& [texts, error] : cases) {
    try {
      (void)build_app_context(texts);
      ADD_FAILURE() << "no panic for " << error;
    } catch (const shell::Panic& p) {
      EXPECT_EQ(p.location, "src/lib:49:14");
      EXPECT_EQ(std::string(p.what()), "called `Result::unwrap()` on an `Err` value: " + error);
    }
  }
}

TEST(AppContextDeathTest, FailedBuildOnTheContextThreadEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto start = [] {
    std::thread t([] {
      shell::set_panic_thread_name("context-builder");
      ContextTexts texts;
      texts.version = "v1";
      try {
        (void)build_app_context(texts);
      } catch (const shell::Panic& p) {
        shell::report_panic(p);
        std::_Exit(101);
      }
    });
    t.join();
    std::_Exit(0);
  };
  EXPECT_EXIT(start(), ::testing::ExitedWithCode(101),
              "thread 'context-builder' panicked at src/lib:49:14:\n"
              "called `Result::unwrap\\(\\)` on an `Err` value: "
              "Error\\(\"unexpected character 'v' while parsing major version number\"\\)");
}

}  // namespace
}  // namespace velloran
