#pragma once
// The default window icon: 32 x 32 straight-alpha RGBA, rows top to bottom,
// 128 bytes a row, held in the program's constant data.

#include <algorithm>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace velloran {

// A raw picture: either a view of constant data or an owned copy.
struct Image {
  std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  std::span<const std::uint8_t> bytes() const {
    if (auto* view = std::get_if<std::span<const std::uint8_t>>(&pixels)) return *view;
    return std::get<std::vector<std::uint8_t>>(pixels);
  }
  // Equal pictures: same size and same bytes, however held.
  bool operator==(const Image& o) const {
    auto a = bytes(), b = o.bytes();
    return width == o.width && height == o.height && a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin());
  }
};

inline constexpr std::uint32_t k_window_icon_size = 32;

// Any thread. A view of the constant pixels; nothing is copied or allocated.
Image default_window_icon();

}  // namespace velloran
