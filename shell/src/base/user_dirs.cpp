#include "shell/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

namespace shell {

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home);
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

namespace {

constexpr std::array<std::pair<BaseDirectory, std::string_view>, 23> k_variables{{
    {BaseDirectory::Audio, "AUDIO"},
    {BaseDirectory::Cache, "CACHE"},
    {BaseDirectory::Config, "CONFIG"},
    {BaseDirectory::Data, "DATA"},
    {BaseDirectory::LocalData, "LOCALDATA"},
    {BaseDirectory::Document, "DOCUMENT"},
    {BaseDirectory::Download, "DOWNLOAD"},
    {BaseDirectory::Picture, "PICTURE"},
    {BaseDirectory::Public, "PUBLIC"},
    {BaseDirectory::Video, "VIDEO"},
    {BaseDirectory::Resource, "RESOURCE"},
    {BaseDirectory::Temp, "TEMP"},
    {BaseDirectory::AppConfig, "APPCONFIG"},
    {BaseDirectory::AppData, "APPDATA"},
    {BaseDirectory::AppLocalData, "APPLOCALDATA"},
    {BaseDirectory::AppCache, "APPCACHE"},
    {BaseDirectory::AppLog, "APPLOG"},
    {BaseDirectory::Desktop, "DESKTOP"},
    {BaseDirectory::Executable, "EXE"},
    {BaseDirectory::Font, "FONT"},
    {BaseDirectory::Home, "HOME"},
    {BaseDirectory::Runtime, "RUNTIME"},
    {BaseDirectory::Template, "TEMPLATE"},
}};

Error unknown_path() {
  return make_error("unknown path");
}

// An XDG_*_HOME variable counts only when it holds an absolute path.
Result<std::filesystem::path> xdg_home(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  auto home = home_dir();
  if (!home) return unknown_path();
  return *home / fallback;
}

// The folder one line of user-dirs.dirs names for `key` ("XDG_MUSIC_DIR"),
// read as the user-dirs convention writes it: blanks before the key and
// around the '=', then in quotes "$HOME/..." or "/...", a backslash keeping
// the character after it, and whatever follows the closing quote ignored.
// "$HOME/" and "$HOME" name `home` itself.
std::optional<std::filesystem::path> user_dirs_line(std::string_view line, std::string_view key,
                                                    const std::filesystem::path& home) {
  auto skip_blanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  skip_blanks();
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skip_blanks();
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  const bool in_home = line.starts_with("$HOME");
  if (in_home) {
    line.remove_prefix(5);
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  std::string value;
  for (std::size_t i = 0;; ++i) {
    if (i == line.size()) return std::nullopt;  // no closing quote
    if (line[i] == '"') break;
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  if (!in_home) return std::filesystem::path(value);
  if (!value.empty() && value.front() != '/') return std::nullopt;  // "$HOMEx"
  const auto rest = value.find_first_not_of('/');
  return rest == std::string::npos ? home : home / value.substr(rest);
}

// The folder the user's XDG_<NAME>_DIR entry names; the last entry counts.
Result<std::filesystem::path> user_dir(std::string_view name) {
  auto config = xdg_home("XDG_CONFIG_HOME", ".config");
  auto home = home_dir();
  if (!config || !home) return unknown_path();
  std::ifstream file(*config / "user-dirs.dirs");
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  std::optional<std::filesystem::path> found;
  for (std::string line; std::getline(file, line);) {
    if (auto folder = user_dirs_line(line, key, *home)) found = std::move(folder);
  }
  if (!found) return unknown_path();
  return *found;
}

}  // namespace

std::optional<BaseDirectory> base_directory_from_number(std::uint64_t number) {
  if (number < 1 || number > 23) return std::nullopt;
  return static_cast<BaseDirectory>(number);
}

std::string_view base_directory_variable(BaseDirectory dir) {
  for (const auto& [d, name] : k_variables)
    if (d == dir) return name;
  return {};
}

std::optional<BaseDirectory> base_directory_from_variable(std::string_view name) {
  for (const auto& [d, n] : k_variables)
    if (n == name) return d;
  return std::nullopt;
}

std::optional<std::filesystem::path> download_folder() {
  auto folder = user_dir("DOWNLOAD");
  if (!folder) return std::nullopt;
  if (const auto home = home_dir()) {
    std::error_code ec;
    if (*folder == *home || std::filesystem::equivalent(*folder, *home, ec)) return std::nullopt;
  }
  return *folder;
}

Result<std::filesystem::path> PathResolver::resolve(BaseDirectory dir) const {
  auto in_app = [&](Result<std::filesystem::path> base) -> Result<std::filesystem::path> {
    if (!base) return base;
    return *base / m_identifier;
  };
  switch (dir) {
    case BaseDirectory::Audio:
      return user_dir("MUSIC");
    case BaseDirectory::Cache:
      return xdg_home("XDG_CACHE_HOME", ".cache");
    case BaseDirectory::Config:
      return xdg_home("XDG_CONFIG_HOME", ".config");
    case BaseDirectory::Data:
    case BaseDirectory::LocalData:
      return xdg_home("XDG_DATA_HOME", ".local/share");
    case BaseDirectory::Document:
      return user_dir("DOCUMENTS");
    case BaseDirectory::Download:
      return user_dir("DOWNLOAD");
    case BaseDirectory::Picture:
      return user_dir("PICTURES");
    case BaseDirectory::Public:
      return user_dir("PUBLICSHARE");
    case BaseDirectory::Video:
      return user_dir("VIDEOS");
    case BaseDirectory::Resource:
      if (m_resource_dir.empty()) return unknown_path();
      return m_resource_dir;
    case BaseDirectory::Temp: {
      // TMPDIR naming no folder is an unknown path, not an exception.
      std::error_code error;
      auto dir = std::filesystem::temp_directory_path(error);
      if (error) return unknown_path();
      return dir;
    }
    case BaseDirectory::AppConfig:
      return in_app(xdg_home("XDG_CONFIG_HOME", ".config"));
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData:
      return in_app(xdg_home("XDG_DATA_HOME", ".local/share"));
    case BaseDirectory::AppCache:
      return in_app(xdg_home("XDG_CACHE_HOME", ".cache"));
    case BaseDirectory::AppLog: {
      auto data = in_app(xdg_home("XDG_DATA_HOME", ".local/share"));
      if (!data) return data;
      return *data / "logs";
    }
    case BaseDirectory::Desktop: {
      // Only the desktop has a customary place when the file names none.
      auto desktop = user_dir("DESKTOP");
      if (desktop) return desktop;
      auto home = home_dir();
      if (!home) return unknown_path();
      return *home / "Desktop";
    }
    case BaseDirectory::Executable:
      return xdg_home("XDG_BIN_HOME", ".local/bin");
    case BaseDirectory::Font: {
      auto data = xdg_home("XDG_DATA_HOME", ".local/share");
      if (!data) return data;
      return *data / "fonts";
    }
    case BaseDirectory::Home: {
      auto home = home_dir();
      if (!home) return unknown_path();
      return *home;
    }
    case BaseDirectory::Runtime: {
      const char* value = std::getenv("XDG_RUNTIME_DIR");
      if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
      return unknown_path();
    }
    case BaseDirectory::Template:
      return user_dir("TEMPLATES");
  }
  return unknown_path();
}

}  // namespace shell
