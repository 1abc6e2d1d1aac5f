#pragma once
// Secrets and names no one guesses. Display-free; any thread.

#include <cstddef>
#include <optional>
#include <string>

namespace shell {

// `bytes` bytes from the kernel's generator, as twice as many lower-case hex
// digits; none when the kernel gives none.
std::optional<std::string> random_hex(std::size_t bytes);

}  // namespace shell
