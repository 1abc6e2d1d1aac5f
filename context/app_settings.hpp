#pragma once
// The configuration record in the shell's configuration form, and the
// package identity. Both are compiled in and never change.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/semver.hpp"

namespace velloran {

// ---- security section ----

using CspSources = std::vector<std::string>;
// A policy text, or directive name -> sources.
using CspSetting = std::variant<std::string, std::map<std::string, CspSources>>;

// The switch form (on/off) or the list of directives left alone.
using AssetCspModification = std::variant<bool, std::vector<std::string>>;

struct AssetScopePatterns {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  // Absent means on: a wildcard never matches a leading "." of a component.
  std::optional<bool> require_literal_leading_dot;
  bool operator==(const AssetScopePatterns&) const = default;
};
// A plain list of allowed path patterns, or allow/deny lists.
using AssetScope = std::variant<std::vector<std::string>, AssetScopePatterns>;

struct AssetSchemeSettings {
  AssetScope scope;
  bool enable = false;
  bool operator==(const AssetSchemeSettings&) const = default;
};

struct BrownfieldPattern {
  bool operator==(const BrownfieldPattern&) const = default;
};
struct IsolationPattern {
  std::filesystem::path dir;
  bool operator==(const IsolationPattern&) const = default;
};
using PatternSetting = std::variant<BrownfieldPattern, IsolationPattern>;

struct CapabilityEntry {
  std::string identifier;
  bool operator==(const CapabilityEntry&) const = default;
};

using HeaderSettings = std::map<std::string, std::string>;

struct SecuritySettings {
  std::optional<CspSetting> csp;
  std::optional<CspSetting> dev_csp;
  bool freeze_prototype = false;
  AssetCspModification asset_csp_modification_disabled = false;
  AssetSchemeSettings asset_scheme;
  PatternSetting pattern;
  std::vector<CapabilityEntry> capabilities;
  std::optional<HeaderSettings> headers;
  bool operator==(const SecuritySettings&) const = default;
};

// ---- application section ----

struct AppSection {
  // Window entries in their JSON configuration form; the shell opens one
  // window per entry when its loop is ready.
  std::vector<nlohmann::json> windows;
  SecuritySettings security;
  std::optional<nlohmann::json> tray_icon;
  bool macos_private_api = false;
  bool global_page_api = false;             // add the page-script API object to every page
  bool gtk_app_id_from_identifier = false;  // identifier becomes the GTK application id
  bool operator==(const AppSection&) const = default;
};

// ---- build section ----

struct FrontendUrl {
  std::string url;
  bool operator==(const FrontendUrl&) const = default;
};
struct FrontendDirectory {
  std::filesystem::path path;
  bool operator==(const FrontendDirectory&) const = default;
};
struct FrontendFiles {
  std::vector<std::filesystem::path> paths;
  bool operator==(const FrontendFiles&) const = default;
};
using FrontendSource = std::variant<FrontendUrl, FrontendDirectory, FrontendFiles>;

struct BuildSection {
  std::optional<std::string> build_tool;
  std::optional<std::string> dev_url;
  std::optional<FrontendSource> frontend_source;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_packaging_command;
  std::optional<std::vector<std::string>> features;
  bool prune_commands = false;
  std::vector<std::filesystem::path> additional_watch_folders;
  bool operator==(const BuildSection&) const = default;
};

// ---- packaging section ----

enum class PackageKind : std::uint8_t { Deb, Rpm, AppImage, Msi, Setup, App, Dmg };
struct AllTargets {
  bool operator==(const AllTargets&) const = default;
};
using PackageTargets = std::variant<AllTargets, std::vector<PackageKind>, PackageKind>;

enum class UpdaterCompatibility : std::uint8_t { V1Compatible };
using UpdaterArtifacts = std::variant<bool, UpdaterCompatibility>;

using PackageResources = std::variant<std::vector<std::string>, std::map<std::string, std::string>>;

enum class RuntimeInstallMode : std::uint8_t { Skip, Bootstrapper, EmbedBootstrapper, Offline };
struct RuntimeInstall {
  RuntimeInstallMode mode = RuntimeInstallMode::Bootstrapper;
  bool silent = true;
  bool operator==(const RuntimeInstall&) const = default;
};

struct WindowsPackaging {
  std::optional<nlohmann::json> package_installer;
  std::optional<nlohmann::json> setup_installer;
  std::optional<std::string> certificate_thumbprint;
  std::optional<std::string> digest_algorithm;
  std::optional<std::string> timestamp_url;
  std::optional<std::string> sign_command;
  bool timestamp_protocol = false;
  bool allow_downgrades = true;
  RuntimeInstall runtime_install;
  bool operator==(const WindowsPackaging&) const = default;
};

struct AppImagePackaging {
  bool bundle_media_framework = false;
  std::map<std::filesystem::path, std::filesystem::path> files;
  bool operator==(const AppImagePackaging&) const = default;
};

struct DebPackaging {
  std::optional<std::vector<std::string>> depends, recommends, provides, conflicts, replaces;
  std::optional<std::string> section;
  std::optional<std::string> priority;
  std::optional<std::filesystem::path> changelog;
  std::optional<std::filesystem::path> desktop_template;
  std::optional<std::filesystem::path> pre_install_script;
  std::optional<std::filesystem::path> post_install_script;
  std::optional<std::filesystem::path> pre_remove_script;
  std::optional<std::filesystem::path> post_remove_script;
  std::map<std::filesystem::path, std::filesystem::path> files;
  bool operator==(const DebPackaging&) const = default;
};

struct RpmPackaging {
  std::optional<std::vector<std::string>> depends, recommends, provides, conflicts, obsoletes;
  std::string release = "1";
  std::uint32_t epoch = 0;
  std::map<std::filesystem::path, std::filesystem::path> files;
  std::optional<std::filesystem::path> desktop_template;
  bool operator==(const RpmPackaging&) const = default;
};

struct MacPackaging {
  std::optional<std::vector<std::string>> frameworks;
  std::map<std::filesystem::path, std::filesystem::path> files;
  std::optional<std::string> minimum_system_version = "10.13";
  std::optional<std::string> signing_identity;
  bool hardened_runtime = true;
  bool operator==(const MacPackaging&) const = default;
};

struct IosPackaging {
  std::optional<std::vector<std::string>> frameworks;
  std::optional<std::string> development_team;
  std::string minimum_system_version = "13.0";
  bool operator==(const IosPackaging&) const = default;
};

struct AndroidPackaging {
  std::uint32_t min_sdk_version = 24;
  std::optional<std::uint32_t> version_code;
  bool operator==(const AndroidPackaging&) const = default;
};

struct LinuxPackaging {
  AppImagePackaging appimage;
  DebPackaging deb;
  RpmPackaging rpm;
  bool operator==(const LinuxPackaging&) const = default;
};

struct PackagingSection {
  bool active = false;
  PackageTargets targets;
  UpdaterArtifacts updater_artifacts = false;
  std::optional<std::string> publisher;
  std::optional<std::string> homepage;
  std::vector<std::string> icons;
  std::optional<PackageResources> resources;
  std::optional<std::string> copyright;
  std::optional<std::string> licence;
  std::optional<std::filesystem::path> licence_file;
  std::optional<std::string> category;
  std::optional<std::vector<nlohmann::json>> file_associations;
  std::optional<std::string> short_description;
  std::optional<std::string> long_description;
  bool local_tools_directory = false;
  std::optional<std::vector<std::string>> external_executables;
  WindowsPackaging windows_bundle;
  LinuxPackaging linux_bundle;
  MacPackaging macos_bundle;
  IosPackaging ios_bundle;
  AndroidPackaging android_bundle;
  bool operator==(const PackagingSection&) const = default;
};

using PluginSettings = std::map<std::string, nlohmann::json>;

struct AppSettings {
  std::optional<std::string> schema;
  std::optional<std::string> product_name;
  std::optional<std::string> main_executable_name;
  std::optional<std::string> version;
  std::string identifier;
  AppSection app;
  BuildSection build;
  PackagingSection packaging;
  PluginSettings plugins;
  bool operator==(const AppSettings&) const = default;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string_view authors;  // static text
  std::string_view description;
  std::string_view package_name;
  bool operator==(const PackageIdentity&) const = default;
};

// The compiled-in texts that the context parses; a test can swap one to
// reach the failure path.
inline constexpr std::string_view k_product_name = "Velloran";
inline constexpr std::string_view k_version_text = "1.0.0";
inline constexpr std::string_view k_identifier = "com.vlr.app.desktop";

// The shell's default value of one packaging section.
template <class Section>
Section default_bundle_settings() {
  return Section{};
}

// The shell's default asset-scheme settings: no path, scheme off.
AssetSchemeSettings default_asset_scheme_settings();

// Any thread. `asset_scheme` is the default made by the caller, whose enable
// flag the record takes over.
AppSettings make_app_settings(const AssetSchemeSettings& asset_scheme);

// Any thread. Parses `version_text`; a parse failure panics (see app_context.hpp).
PackageIdentity make_package_identity(std::string_view version_text);

}  // namespace velloran
