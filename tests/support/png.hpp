#pragma once
// PNG files made for tests with zlib and the format's few rules, so a test
// can make one of any size, plain or interlaced, and cut it where it wants.
// Link ZLIB::ZLIB.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace testing_support {

struct PngShape {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  // Adam7: the first passes already give every row a value.
  bool interlaced = false;
  // 1-bit grey, all black: a huge image in a few kilobytes. Otherwise 8-bit
  // RGB in a pattern that does not compress away.
  bool one_bit_grey = false;
};

// The colour make_png gives the pixel at x, y of an 8-bit RGB image.
inline std::array<std::uint8_t, 3> png_pattern_rgb(std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint8_t>(x * 7 + y * 3), static_cast<std::uint8_t>(x * y),
          static_cast<std::uint8_t>(x + y * 11)};
}

inline void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

inline void put_png_chunk(std::vector<std::uint8_t>& out, std::string_view type,
                          const std::uint8_t* data, std::size_t size) {
  put_be32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data, data + size);
  put_be32(out, static_cast<std::uint32_t>(
                    crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// The signature and header of a PNG of that size and the start of its pixel
// data: what a decoder reads before it allocates the image.
inline std::vector<std::uint8_t> make_png_header(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put_be32(header, width);
  put_be32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});
  put_png_chunk(out, "IHDR", header.data(), header.size());
  const std::uint8_t start[] = {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00};
  put_png_chunk(out, "IDAT", start, sizeof start);
  return out;
}

inline std::vector<std::uint8_t> make_png(const PngShape& shape) {
  // Scanlines with filter 0, pass by pass when interlaced.
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  const std::vector<Pass> passes =
      shape.interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                       : std::vector<Pass>{{0, 0, 1, 1}};
  std::vector<std::uint8_t> raw;
  for (const auto& p : passes) {
    if (p.x0 >= shape.width) continue;
    const std::uint32_t columns = (shape.width - p.x0 + p.dx - 1) / p.dx;
    for (std::uint32_t y = p.y0; y < shape.height; y += p.dy) {
      raw.push_back(0);
      if (shape.one_bit_grey) {
        raw.insert(raw.end(), (columns + 7) / 8, 0);
        continue;
      }
      for (std::uint32_t x = p.x0; x < shape.width; x += p.dx) {
        const auto rgb = png_pattern_rgb(x, y);
        raw.insert(raw.end(), rgb.begin(), rgb.end());
      }
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(packed_size);

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put_be32(header, shape.width);
  put_be32(header, shape.height);
  header.insert(header.end(), {static_cast<std::uint8_t>(shape.one_bit_grey ? 1 : 8),
                               static_cast<std::uint8_t>(shape.one_bit_grey ? 0 : 2), 0, 0,
                               static_cast<std::uint8_t>(shape.interlaced ? 1 : 0)});
  put_png_chunk(out, "IHDR", header.data(), header.size());
  // Several IDAT chunks, so a cut can fall between or inside them.
  constexpr std::size_t k_idat = 1024;
  for (std::size_t at = 0; at < packed.size(); at += k_idat)
    put_png_chunk(out, "IDAT", packed.data() + at, std::min(k_idat, packed.size() - at));
  put_png_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace testing_support
