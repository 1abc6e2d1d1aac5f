// Images as page script holds them: their size, the program's budget of
// pixels, making, keeping and resizing them.

#include "image/image.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace shell::gtk {

std::optional<std::vector<std::uint8_t>> byte_list(const nlohmann::json* list) {
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(list->size());
  for (const auto& b : *list) {
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return out;
}

Error image_too_large(std::uint64_t width, std::uint64_t height) {
  return make_error("image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                    " (at most " + std::to_string(k_max_image_pixels) + " pixels)");
}

Result<void> check_image_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0)
    return make_error("invalid image size: " + std::to_string(width) + " x " +
                      std::to_string(height));
  // Each side first: their product may pass what 64 bits hold.
  if (width > k_max_image_pixels || height > k_max_image_pixels ||
      width * height > k_max_image_pixels)
    return image_too_large(width, height);
  return success();
}

Result<Budget::Lease> any_budget(std::uint64_t width, std::uint64_t height) {
  if (auto size = check_image_size(width, height); !size) return std::move(size).take_error();
  return Budget::Lease{};
}

Result<Budget::Lease> reserve_image(Budget& budget, std::uint64_t width, std::uint64_t height) {
  if (auto size = check_image_size(width, height); !size) return std::move(size).take_error();
  if (auto lease = budget.take(width * height)) return std::move(*lease);
  return make_error("no room for a " + std::to_string(width) + " x " + std::to_string(height) +
                    " image: the images of all web views hold " + std::to_string(budget.held()) +
                    " of their " + std::to_string(budget.limit()) +
                    " pixels; release some with plugin:resources|close");
}

Result<ResourceId> keep_image(ResourceRegistry& resources, std::uint64_t webview_id,
                              std::shared_ptr<ImageResource> image) {
  return resources.add_to_live_webview(webview_id, std::move(image));
}

Result<std::shared_ptr<ImageResource>> make_image(std::vector<std::uint8_t> rgba,
                                                  std::uint64_t width, std::uint64_t height,
                                                  Budget::Lease pixels) {
  if (auto size = check_image_size(width, height); !size) return std::move(size).take_error();
  if (rgba.size() != width * height * 4)
    return make_error("the RGBA data holds " + std::to_string(rgba.size()) + " bytes, " +
                      std::to_string(width) + " x " + std::to_string(height) + " pixels need " +
                      std::to_string(width * height * 4));
  return std::make_shared<ImageResource>(std::move(rgba), static_cast<std::uint32_t>(width),
                                         static_cast<std::uint32_t>(height), std::move(pixels));
}

std::vector<std::uint8_t> resize_rgba(const ImageResource& image, std::uint32_t width,
                                      std::uint32_t height) {
  // Samples a side of one output pixel takes at most.
  static constexpr std::uint64_t k_samples = 8;
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4)
    return out;
  // The source pixels output pixel `i` of `n` covers along a side of
  // `side`, and how many of them are sampled, evenly spread.
  struct Span {
    std::uint64_t first, length, samples;
    std::uint64_t sample(std::uint64_t j) const {
      return first + (2 * j + 1) * length / (2 * samples);
    }
  };
  const auto span = [](std::uint64_t i, std::uint64_t n, std::uint64_t side) {
    const std::uint64_t from = i * side / n;
    const std::uint64_t length = std::max<std::uint64_t>(1, (i + 1) * side / n - from);
    return Span{from, length, std::min(k_samples, length)};
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    const Span rows = span(y, height, image.height);
    for (std::uint32_t x = 0; x < width; ++x) {
      const Span columns = span(x, width, image.width);
      // Colours weighted by alpha, so a clear pixel lends its colour nothing.
      std::uint64_t sum[4] = {};
      for (std::uint64_t j = 0; j < rows.samples; ++j) {
        for (std::uint64_t i = 0; i < columns.samples; ++i) {
          const std::uint8_t* p =
              &image.rgba[(rows.sample(j) * image.width + columns.sample(i)) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += std::uint64_t{p[c]} * p[3];
          sum[3] += p[3];
        }
      }
      const std::uint64_t samples = rows.samples * columns.samples;
      std::uint8_t* o = &out[(std::size_t{y} * width + x) * 4];
      for (int c = 0; c < 3; ++c)
        o[c] = sum[3] == 0 ? 0 : static_cast<std::uint8_t>((sum[c] + sum[3] / 2) / sum[3]);
      o[3] = static_cast<std::uint8_t>((sum[3] + samples / 2) / samples);
    }
  }
  return out;
}

Result<std::shared_ptr<ImageResource>> make_budgeted_image(ResourceRegistry& resources,
                                                           std::vector<std::uint8_t> rgba,
                                                           std::uint64_t width,
                                                           std::uint64_t height) {
  auto pixels = reserve_image(resources.image_pixels(), width, height);
  if (!pixels) return std::move(pixels).take_error();
  return make_image(std::move(rgba), width, height, std::move(*pixels));
}

}  // namespace shell::gtk
