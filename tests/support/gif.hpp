#pragma once
// GIF files made for tests: frames of one colour each, anywhere on the
// screen, their pixels written as LZW codes that never grow past 9 bits (a
// clear code every 254 pixels), so any reader takes them.

#include <cstdint>
#include <vector>

namespace testing_support {

struct GifFrameShape {
  std::uint16_t x = 0, y = 0, width = 1, height = 1;
  std::uint8_t colour = 0;  // an index into the palette, where colour c is (c, c, c)
  // The pixels written: all of them unless fewer are asked for.
  std::uint32_t pixels_written = 0xFFFFFFFF;
};

inline void put_le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// One image block: its descriptor and its coded pixels.
inline void put_gif_frame(std::vector<std::uint8_t>& out, const GifFrameShape& f) {
  out.push_back(0x2C);
  put_le16(out, f.x);
  put_le16(out, f.y);
  put_le16(out, f.width);
  put_le16(out, f.height);
  out.push_back(0);  // no colour table of its own
  out.push_back(8);  // LZW code size
  std::vector<std::uint8_t> coded;
  std::uint32_t bits = 0, held = 0;
  auto code = [&](std::uint32_t c) {
    bits |= c << held;
    held += 9;
    for (; held >= 8; held -= 8, bits >>= 8) coded.push_back(static_cast<std::uint8_t>(bits));
  };
  const std::uint64_t all = std::uint64_t{f.width} * f.height;
  const std::uint64_t written = all < f.pixels_written ? all : f.pixels_written;
  for (std::uint64_t i = 0; i < written; ++i) {
    if (i % 254 == 0) code(256);  // clear
    code(f.colour);
  }
  code(257);  // end
  if (held > 0) coded.push_back(static_cast<std::uint8_t>(bits));
  for (std::size_t at = 0; at < coded.size(); at += 255) {
    const std::size_t n = coded.size() - at < 255 ? coded.size() - at : 255;
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), coded.begin() + static_cast<std::ptrdiff_t>(at),
               coded.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0);
}

// A GIF89a of a `width` x `height` screen with a palette of 256 greys and
// these frames, each after a graphic-control extension.
inline std::vector<std::uint8_t> make_gif(std::uint16_t width, std::uint16_t height,
                                          const std::vector<GifFrameShape>& frames) {
  std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  put_le16(out, width);
  put_le16(out, height);
  out.insert(out.end(), {0xF7, 0, 0});  // a global table of 256 colours
  for (int c = 0; c < 256; ++c) out.insert(out.end(), 3, static_cast<std::uint8_t>(c));
  for (const auto& frame : frames) {
    out.insert(out.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});
    put_gif_frame(out, frame);
  }
  out.push_back(0x3B);
  return out;
}

}  // namespace testing_support
