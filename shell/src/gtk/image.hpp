#pragma once
// Images page script holds by id: straight-alpha RGBA, 8 bits a channel,
// rows top to bottom. Private to the shell; GTK-free so other groups (menu
// icons) can take them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "resources.hpp"
#include "shell/result.hpp"

namespace shell::gtk {

class ImageResource final : public Resource {
 public:
  static constexpr std::string_view kind_name = "image";
  ImageResource(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)
      : rgba(std::move(rgba)), width(width), height(height) {}
  std::string_view kind() const override { return kind_name; }

  const std::vector<std::uint8_t> rgba;
  const std::uint32_t width;
  const std::uint32_t height;
};

// The largest image the shell keeps, in pixels (256 MiB of RGBA).
inline constexpr std::uint64_t k_max_image_pixels = 64ull * 1024 * 1024;

// Any thread. Checks the size and the byte count of raw RGBA.
Result<std::shared_ptr<ImageResource>> make_image(std::vector<std::uint8_t> rgba,
                                                  std::uint64_t width, std::uint64_t height);
// Main thread. Decodes PNG and every format gdk-pixbuf reads.
Result<std::shared_ptr<ImageResource>> decode_image(std::span<const std::uint8_t> bytes);
// Main thread. Reads one regular file and decodes it; nothing else is read.
Result<std::shared_ptr<ImageResource>> read_image_file(const std::string& path);

}  // namespace shell::gtk
