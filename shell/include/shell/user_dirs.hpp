#pragma once
// The user's home folder. Display-free: any thread, but it reads the
// environment, so a caller that guards environment access holds that guard.

#include <filesystem>
#include <optional>

namespace shell {

// HOME when set and not empty, else the user database's entry for the
// effective user; none when neither gives a folder.
std::optional<std::filesystem::path> home_dir();

}  // namespace shell
