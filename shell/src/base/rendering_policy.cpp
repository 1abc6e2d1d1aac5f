#include "shell/rendering_policy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <system_error>

namespace shell {

namespace {

// Mesa's software rasterisers, as they name themselves in renderer strings
// ("llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe") and driver names
// ("swrast", "kms_swrast").
constexpr std::array<std::string_view, 3> k_software_names = {"llvmpipe", "softpipe", "swrast"};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool names_software(std::string_view renderer) {
  const std::string text = lower(renderer);
  return std::any_of(k_software_names.begin(), k_software_names.end(),
                     [&](std::string_view name) { return text.find(name) != std::string::npos; });
}

bool is_render_node_name(std::string_view name) {
  constexpr std::string_view prefix = "renderD";
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  name.remove_prefix(prefix.size());
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

RenderingPolicy choose_rendering_policy(const RenderProbe& probe) {
  if (!probe.render_node || !probe.gl_available || names_software(probe.renderer))
    return RenderingPolicy::NoCompositingThroughGl;
  return RenderingPolicy::EngineDefault;
}

bool usable_render_node(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const auto& path = it->path();
    if (!is_render_node_name(path.filename().string())) continue;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

}  // namespace shell
