#pragma once
// Images page script holds by id: straight-alpha RGBA, 8 bits a channel,
// rows top to bottom. Private to the shell; GTK-free so other groups (menu
// icons) can take them.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_envelope.hpp"
#include "resources.hpp"
#include "shell/result.hpp"

namespace shell::gtk {

class ImageResource final : public Resource {
 public:
  static constexpr std::string_view kind_name = "image";
  ImageResource(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)
      : rgba(std::move(rgba)), width(width), height(height) {}
  std::string_view kind() const override { return kind_name; }
  std::uint64_t pixels() const override { return std::uint64_t{width} * height; }

  const std::vector<std::uint8_t> rgba;
  const std::uint32_t width;
  const std::uint32_t height;
};

// The largest image the shell keeps, in pixels (256 MiB of RGBA).
inline constexpr std::uint64_t k_max_image_pixels = 64ull * 1024 * 1024;
// What the images of one web view may hold together (512 MiB of RGBA).
inline constexpr std::uint64_t k_webview_image_pixels = 128ull * 1024 * 1024;
// The largest image whose pixels `rgba` answers: its list of numbers, at
// most four bytes of text a byte and four bytes a pixel, takes no more than
// the largest call, and holds the main loop about as long.
inline constexpr std::uint64_t k_max_rgba_answer_pixels = k_max_call_bytes / 16;

// Whether an image of this size may be made; the error is the refusal page
// script receives. Asked before any pixel is decoded or kept.
using ImageAdmission = std::function<Result<void>(std::uint64_t width, std::uint64_t height)>;

// Any thread. A side of 0, or more than k_max_image_pixels.
Result<void> check_image_size(std::uint64_t width, std::uint64_t height);
// Any thread. check_image_size, then whether the images `webview_id` holds
// leave room for this one within k_webview_image_pixels.
Result<void> check_image_room(const ResourceRegistry& resources, std::uint64_t webview_id,
                              std::uint64_t width, std::uint64_t height);
// Any thread. Puts the image into the web view's table if there is room, and
// gives its id.
Result<ResourceId> keep_image(ResourceRegistry& resources, std::uint64_t webview_id,
                              std::shared_ptr<ImageResource> image);

struct GroupCall;
// Main thread. Answers a call that made `image` with its id in the calling
// web view's table (keep_image), or with the error.
void resolve_kept_image(GroupCall& call, Result<std::shared_ptr<ImageResource>> image);

// Any thread. Checks the size and the byte count of raw RGBA.
Result<std::shared_ptr<ImageResource>> make_image(std::vector<std::uint8_t> rgba,
                                                  std::uint64_t width, std::uint64_t height);
// Main thread. Decodes PNG and every format gdk-pixbuf reads; data that ends
// before the whole image is refused, never filled in.
Result<std::shared_ptr<ImageResource>> decode_image(std::span<const std::uint8_t> bytes,
                                                    const ImageAdmission& admit = check_image_size);
// Main thread. Reads one regular file and decodes it; nothing else is read.
Result<std::shared_ptr<ImageResource>> read_image_file(
    const std::string& path, const ImageAdmission& admit = check_image_size);

}  // namespace shell::gtk
