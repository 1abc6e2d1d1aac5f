#pragma once
// Names for the files that web pages download: the server's suggestion made
// safe, and a free name in the download folder that never replaces a file.
// Display-free; any thread.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// The suggested name as a plain file name: only what follows the last '/' or
// '\', without leading dots, and at most 200 bytes (cut in the part before
// the extension, at a character boundary). Nothing left gives "download".
std::string sanitize_download_name(std::string_view suggested);

// The name's `n`-th choice: the name itself for 0, else "stem (n).ext", the
// extension being what follows the last dot ("archive.tar (1).gz"), and a
// name without one taking the number at its end ("README (1)").
std::string numbered_download_name(std::string_view name, std::size_t n);

// Moves the file at `from` into `dir` under the first free choice of `name`
// (`name`, then "name (1)", ...), never replacing a file there: each choice
// is taken exclusively. Gives the path it took. Fails when `from` cannot be
// moved there or no choice is free.
Result<std::filesystem::path> place_download(const std::filesystem::path& from,
                                             const std::filesystem::path& dir,
                                             std::string_view name);

}  // namespace shell
