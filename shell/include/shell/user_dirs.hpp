#pragma once
// The user's folders: the home folder, the per-user and application folders
// page script and the asset scope name, and the download folder.
// Display-free: any thread, but it reads the environment, so a caller that
// guards environment access holds that guard.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// HOME when set and not empty, else the user database's entry for the
// effective user; none when neither gives a folder.
std::optional<std::filesystem::path> home_dir();

// The per-user and application folders page script and the asset scope can
// name. The numbers are what page script passes.
enum class BaseDirectory : std::uint8_t {
  Audio = 1,
  Cache = 2,
  Config = 3,
  Data = 4,
  LocalData = 5,
  Document = 6,
  Download = 7,
  Picture = 8,
  Public = 9,
  Video = 10,
  Resource = 11,
  Temp = 12,
  AppConfig = 13,
  AppData = 14,
  AppLocalData = 15,
  AppCache = 16,
  AppLog = 17,
  Desktop = 18,
  Executable = 19,
  Font = 20,
  Home = 21,
  Runtime = 22,
  Template = 23,
};

// The number's folder kind, or none.
std::optional<BaseDirectory> base_directory_from_number(std::uint64_t number);
// The kind's variable name in scope patterns ("$APPDATA" without the "$").
std::string_view base_directory_variable(BaseDirectory dir);
// The kind for a variable name ("APPDATA"), or none.
std::optional<BaseDirectory> base_directory_from_variable(std::string_view name);

// Resolves per-user folders from the XDG base directories (an XDG_*_HOME
// variable counts only when absolute) and the user's user-dirs.dirs file.
// Reads the environment on each call; any thread under the caller's
// environment guard.
class PathResolver {
 public:
  // `identifier` names the application folders; `resource_dir` is the
  // folder of the executable.
  PathResolver(std::string identifier, std::filesystem::path resource_dir)
      : m_identifier(std::move(identifier)), m_resource_dir(std::move(resource_dir)) {}

  // The folder, or an error naming what could not be found ("unknown path"
  // when the desktop has no such folder).
  Result<std::filesystem::path> resolve(BaseDirectory dir) const;
  const std::string& identifier() const { return m_identifier; }

 private:
  std::string m_identifier;
  std::filesystem::path m_resource_dir;
};

// The folder downloads are saved in: the one the user's XDG_DOWNLOAD_DIR
// entry names, as PathResolver reads it; none when there is none, and none
// when it is the home folder itself, which is how the user-dirs convention
// turns a folder off. Any thread under the caller's environment guard.
std::optional<std::filesystem::path> download_folder();

}  // namespace shell
