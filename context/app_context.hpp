#pragma once
// The application context: the compiled-in identity, configuration, page
// files, window icon and access rules, built once at start and handed whole
// to the shell's build_app.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "context/access_authority.hpp"
#include "context/app_settings.hpp"
#include "context/embedded_assets.hpp"
#include "context/window_icon.hpp"

namespace velloran {

enum class PagePattern : std::uint8_t { Brownfield };

struct AppContext {
  AppSettings settings;  // identifier, product name, version text: settings.identifier etc.
  PackageIdentity package;
  std::optional<std::vector<std::uint8_t>> application_icon;
  std::optional<Image> default_window_icon;
  // The shell's access test for its own commands.
  std::shared_ptr<const AccessAuthority> access_authority;
  std::unique_ptr<AssetProvider> asset_table;
  std::optional<std::vector<std::string_view>> page_api_scripts;
  PagePattern page_pattern = PagePattern::Brownfield;

  AppContext() = default;
  AppContext(AppContext&&) = default;
  AppContext& operator=(AppContext&&) = default;
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
};

// The compiled-in texts that the build parses.
struct ContextTexts {
  std::string_view version = k_version_text;
  GrantTexts grants = default_grant_texts();
};

// Context thread. Builds the whole record. A text that does not parse throws
// shell::Panic at "src/lib:49:14" with "called `Result::unwrap()` on an `Err`
// value: <error>"; everything built so far is released on the way out. The
// caller reports it (the start-up routine exits with status 101).
AppContext build_app_context();

// The same build from the given texts (tests reach the failure path with it).
AppContext build_app_context(const ContextTexts& texts);

}  // namespace velloran
