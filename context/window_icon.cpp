#include "context/window_icon.hpp"

namespace velloran {

namespace detail {
// Generated from tools/window_icon_gen.cpp when the program is built.
extern const std::uint8_t k_window_icon_rgba[k_window_icon_size * k_window_icon_size * 4];
}  // namespace detail

Image default_window_icon() {
  return Image{std::span<const std::uint8_t>(detail::k_window_icon_rgba), k_window_icon_size,
               k_window_icon_size};
}

}  // namespace velloran
