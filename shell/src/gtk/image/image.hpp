#pragma once
// Images page script holds by id: straight-alpha RGBA, 8 bits a channel,
// rows top to bottom. Private to the shell; GTK-free so any room (the image
// group, menu and window icons) can take them.
//
// The images of all pages share one budget of pixels (k_image_budget_pixels):
// an image takes its pixels from it before any is decoded and gives them back
// when the last holder lets it go.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "groups/resources.hpp"
#include "shell/budget.hpp"
#include "shell/limits.hpp"
#include "shell/result.hpp"

namespace shell::gtk {

class ImageResource final : public Resource {
 public:
  static constexpr std::string_view kind_name = "image";
  ImageResource(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                Budget::Lease pixels = {})
      : rgba(std::move(rgba)), width(width), height(height), m_pixels(std::move(pixels)) {}
  std::string_view kind() const override { return kind_name; }

  const std::vector<std::uint8_t> rgba;
  const std::uint32_t width;
  const std::uint32_t height;

 private:
  Budget::Lease m_pixels;
};

// Whether an image of this size may be made, and the pixels it takes from a
// budget; the error is the refusal page script receives. Asked before any
// pixel is decoded or kept.
using ImageAdmission =
    std::function<Result<Budget::Lease>(std::uint64_t width, std::uint64_t height)>;

// Any thread. A side of 0, or more than k_max_image_pixels.
Result<void> check_image_size(std::uint64_t width, std::uint64_t height);
// Any thread. The refusal of an image of more than k_max_image_pixels.
Error image_too_large(std::uint64_t width, std::uint64_t height);
// Any thread. check_image_size alone, taking from no budget.
Result<Budget::Lease> any_budget(std::uint64_t width, std::uint64_t height);
// Any thread. check_image_size, then the image's pixels from `budget`.
Result<Budget::Lease> reserve_image(Budget& budget, std::uint64_t width, std::uint64_t height);
// Any thread. Puts the image into the web view's table, and gives its id;
// refused once that web view is gone.
Result<ResourceId> keep_image(ResourceRegistry& resources, std::uint64_t webview_id,
                              std::shared_ptr<ImageResource> image);

// The bytes of a JSON list of integers 0 to 255; none when `list` is
// anything else or absent.
std::optional<std::vector<std::uint8_t>> byte_list(const nlohmann::json* list);

// Any thread. Checks the size and the byte count of raw RGBA.
Result<std::shared_ptr<ImageResource>> make_image(std::vector<std::uint8_t> rgba,
                                                  std::uint64_t width, std::uint64_t height,
                                                  Budget::Lease pixels = {});
// Any thread. make_image with its pixels taken from the program's budget.
Result<std::shared_ptr<ImageResource>> make_budgeted_image(ResourceRegistry& resources,
                                                           std::vector<std::uint8_t> rgba,
                                                           std::uint64_t width,
                                                           std::uint64_t height);
// Any thread. The image's pixels at width x height (each at least 1): each
// pixel the mean, weighted by alpha, of at most 8 x 8 of the pixels it
// covers, so the cost follows the size asked for, not the image's.
std::vector<std::uint8_t> resize_rgba(const ImageResource& image, std::uint32_t width,
                                      std::uint32_t height);
// Any thread, one decoding per thread at a time. Reads PNG, JPEG, GIF (its
// first frame), BMP, ICO and PNM: formats whose decoding costs what their
// pixels and bytes show. Anything else (SVG among them) is refused unread,
// and so is data that ends before the whole image: no pixel is made up.
Result<std::shared_ptr<ImageResource>> decode_image(std::span<const std::uint8_t> bytes,
                                                    const ImageAdmission& admit = any_budget);
// Any thread. Runs `job` on an image worker, beside the loop; false (the
// job dropped) when no worker could be started.
bool run_on_image_worker(std::function<void()> job);
// Any thread. Reads one regular file of at most k_max_image_file_bytes and
// decodes it; nothing else is read.
Result<std::shared_ptr<ImageResource>> read_image_file(const std::string& path,
                                                       const ImageAdmission& admit = any_budget);

}  // namespace shell::gtk
