// Build-time generator of the default window icon: draws the 32 x 32 picture
// (a cream tile with rounded corners, a coloured dot in each corner and a
// round emblem) and writes it as straight-alpha RGBA constant data, and
// as a PNG file for the desktop entry when one is named.
//
//   window_icon_gen OUT.cpp [OUT.png]

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <sstream>

namespace {

constexpr int k_size = 32;

struct Rgb {
  double r, g, b;
};

constexpr Rgb hex(std::uint32_t v) {
  return Rgb{double((v >> 16) & 0xff), double((v >> 8) & 0xff), double(v & 0xff)};
}

Rgb mix(Rgb a, Rgb b, double t) {
  return Rgb{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Alpha of the top-left 6 x 6 corner square; the other corners mirror it.
// Soft curve of radius about 6: 4 clear, 17 partial and 15 opaque pixels.
constexpr std::array<std::array<int, 6>, 6> k_corner_alpha{{
    {0, 0, 0, 60, 140, 190},
    {0, 30, 150, 225, 252, 254},
    {4, 150, 255, 255, 255, 255},
    {70, 225, 255, 255, 255, 255},
    {145, 250, 254, 255, 255, 255},
    {192, 254, 255, 255, 255, 255},
}};

// Small deterministic grain of the tile, -4..4 a channel.
int grain(int x, int y, int channel) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^
                    static_cast<std::uint32_t>(y) * 19349663u ^
                    static_cast<std::uint32_t>(channel) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<int>(h % 9) - 4;
}

constexpr Rgb k_cream = hex(0xF1DFCA);
constexpr Rgb k_disc = hex(0x0EA0D9);
constexpr Rgb k_disc_dark = hex(0x0F7AC7);
constexpr Rgb k_orange = hex(0xE07344);
constexpr Rgb k_orange_dark = hex(0xDD611A);
constexpr Rgb k_orange_red = hex(0xE1664B);
constexpr Rgb k_pink = hex(0xF592B4);
constexpr Rgb k_pink_strong = hex(0xF683B7);
constexpr Rgb k_yellow = hex(0xEDBA37);
constexpr Rgb k_yellow_bright = hex(0xFBC52A);

constexpr double k_cx = 16.5, k_cy = 14.5;  // emblem centre (pixel centre of column 16, row 14)
constexpr double k_disc_r = 6.5, k_ring_r = 8.8;
constexpr double k_ring_bottom_r = 10.0;

// Distance from point p to the segment a-b.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Colour of the emblem at a sample point, or none (the tile shows).
bool emblem_sample(double x, double y, Rgb& out) {
  if (y < 7.0 || y >= 24.0 || x < 3.0 || x >= 29.0) return false;
  const double d = std::hypot(x - k_cx, y - k_cy);
  // Brush strokes across the top, over everything else.
  const double s1 = segment_distance(x, y, 3.2, 8.9, 17.0, 8.4);     // left, rows 8-9
  const double s2 = segment_distance(x, y, 12.0, 10.2, 24.0, 11.0);  // over the ring
  const double s3 = segment_distance(x, y, 19.0, 12.6, 28.8, 13.4);  // right, rows 12-14
  if (s1 < 0.95 || s2 < 0.8 || s3 < 1.05) {
    const double dark = std::clamp(1.0 - std::min({s1, s2, s3}), 0.0, 1.0);
    out = mix(k_orange, k_orange_dark, dark);
    return true;
  }
  // A short level yellow stroke in row 14, columns 7 to 13, that runs from
  // the ring into the disc.
  if (y >= 14.0 && y < 15.0 && x >= 7.0 && x < 14.0) {
    out = mix(k_yellow, k_yellow_bright, std::clamp((x - 7.0) / 7.0, 0.0, 1.0));
    return true;
  }
  if (d < k_disc_r) {
    out = k_disc;
    if (y >= 17.0 && y < 20.0 && std::abs(x - k_cx) < 4.5) {
      out = mix(k_disc, k_disc_dark, 0.45 + 0.2 * (1.0 - std::abs(y - 18.5)));
    }
    return true;
  }
  // Angle clockwise from the right, in degrees, 0..360.
  double a = std::atan2(y - k_cy, x - k_cx) * 180.0 / std::numbers::pi;
  if (a < 0) a += 360.0;
  // Along the bottom the ring is a little wider: the pink runs below row 22
  // (to column 11) and the yellow above it, so the yellow reaches further
  // right (column 17 of row 21) than the pink reaches left.
  const bool bottom = a >= 60.0 && a < 125.0;
  if (bottom && y >= 22.0 && x < 11.0) return false;
  if (d < (bottom ? k_ring_bottom_r : k_ring_r)) {
    const bool yellow = bottom ? y < 22.0 && x < 18.0 : a >= 125.0 && a < 215.0;
    if (a >= 290.0 && a < 345.0) {
      out = k_orange_red;
    } else if (yellow) {
      out = mix(k_yellow, k_yellow_bright, std::clamp(1.0 - std::abs(a - 160.0) / 50.0, 0.0, 1.0));
    } else if (a >= 345.0 || a < 125.0) {
      const double from = a >= 345.0 ? a - 360.0 : a;
      out = mix(k_pink, k_pink_strong, std::clamp(1.0 - std::abs(from - 45.0) / 60.0, 0.0, 1.0));
    } else {
      out = k_orange;
    }
    return true;
  }
  return false;
}

// A PNG of the RGBA pixels, its image data in stored (uncompressed) deflate
// blocks: no compression library for 4 KiB.
std::string png(const std::uint8_t* rgba, int side) {
  std::uint32_t table[256];
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  };
  std::string out("\x89PNG\r\n\x1a\n", 8);
  auto chunk = [&](const char* type, const std::string& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char b : body) crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
    out += body;
    be32(out, crc ^ 0xffffffffu);
  };

  std::string header;
  be32(header, static_cast<std::uint32_t>(side));
  be32(header, static_cast<std::uint32_t>(side));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, no interlace
  chunk("IHDR", header);

  // Each row after a filter byte of 0 (none).
  std::string raw;
  for (int y = 0; y < side; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(rgba + 4 * side * y),
               static_cast<std::size_t>(4 * side));
  }
  std::string zlib("\x78\x01", 2);
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (std::size_t at = 0; at < raw.size(); at += 65535) {
    const std::size_t len = std::min<std::size_t>(65535, raw.size() - at);
    zlib += static_cast<char>(at + len == raw.size() ? 1 : 0);
    zlib += static_cast<char>(len & 0xff);
    zlib += static_cast<char>(len >> 8);
    zlib += static_cast<char>(~len & 0xff);
    zlib += static_cast<char>((~len >> 8) & 0xff);
    zlib.append(raw, at, len);
  }
  be32(zlib, (b << 16) | a);
  chunk("IDAT", zlib);
  chunk("IEND", "");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: window_icon_gen OUT.cpp [OUT.png]\n");
    return 2;
  }
  std::array<std::uint8_t, k_size * k_size * 4> px{};
  auto put = [&](int x, int y, Rgb c) {
    std::uint8_t* p = &px[static_cast<std::size_t>(4 * (k_size * y + x))];
    p[0] = static_cast<std::uint8_t>(std::lround(std::clamp(c.r, 0.0, 255.0)));
    p[1] = static_cast<std::uint8_t>(std::lround(std::clamp(c.g, 0.0, 255.0)));
    p[2] = static_cast<std::uint8_t>(std::lround(std::clamp(c.b, 0.0, 255.0)));
  };

  // Tile with grain, then the emblem with 4 x 4 samples a pixel; its rim
  // blends into the tile and its colours into each other.
  for (int y = 0; y < k_size; ++y) {
    for (int x = 0; x < k_size; ++x) {
      const Rgb tile{k_cream.r + grain(x, y, 0), k_cream.g + grain(x, y, 1),
                     k_cream.b + grain(x, y, 2)};
      Rgb sum{0, 0, 0};
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          Rgb c = tile;
          emblem_sample(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0, c);
          sum = Rgb{sum.r + c.r, sum.g + c.g, sum.b + c.b};
        }
      }
      put(x, y, Rgb{sum.r / 16, sum.g / 16, sum.b / 16});
      px[static_cast<std::size_t>(4 * (k_size * y + x) + 3)] = 255;
    }
  }

  // The check mark: its point is the one pure white pixel.
  put(17, 15, hex(0xFFFFFF));
  put(16, 14, hex(0xC0E0ED));
  put(16, 13, hex(0xCFE8F2));
  put(18, 14, hex(0xC8E4F0));
  put(19, 13, hex(0xD0EAF3));
  put(20, 12, hex(0xD5ECF5));

  // Corners: alpha mask, and a dot of colour 2 pixels in from both edges.
  struct Corner {
    bool right, bottom;
    Rgb dot;
  };
  const Corner corners[] = {{false, false, hex(0xEA323A)},
                            {true, false, hex(0x009655)},
                            {false, true, hex(0x009FE3)},
                            {true, true, hex(0x8B5CEF)}};
  for (const Corner& c : corners) {
    auto at = [&](int row, int col) {
      return std::pair{c.right ? k_size - 1 - col : col, c.bottom ? k_size - 1 - row : row};
    };
    for (int row = 0; row < 6; ++row) {
      for (int col = 0; col < 6; ++col) {
        auto [x, y] = at(row, col);
        px[static_cast<std::size_t>(4 * (k_size * y + x) + 3)] = static_cast<std::uint8_t>(
            k_corner_alpha[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)]);
      }
    }
    const Rgb black{0, 0, 0};
    auto [dx, dy] = at(2, 2);
    put(dx, dy, c.dot);
    for (auto [row, col] : {std::pair{2, 3}, std::pair{3, 2}}) {
      auto [x, y] = at(row, col);
      put(x, y, mix(c.dot, k_cream, 0.45));
    }
    for (auto [row, col] : {std::pair{1, 1}, std::pair{1, 2}, std::pair{2, 1}}) {
      auto [x, y] = at(row, col);
      put(x, y, mix(c.dot, black, 0.3));
    }
  }

  std::ostringstream out;
  out << "// Generated by tools/window_icon_gen. Do not edit.\n#include <cstdint>\n\n"
      << "namespace velloran::detail {\n\nextern const std::uint8_t k_window_icon_rgba["
      << px.size() << "] = {";
  for (std::size_t i = 0; i < px.size(); ++i) {
    if (i % 16 == 0) out << "\n    ";
    out << static_cast<unsigned>(px[i]) << ",";
  }
  out << "\n};\n\n}  // namespace velloran::detail\n";
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file) return 1;
  if (argc == 3) {
    std::ofstream image(argv[2], std::ios::binary | std::ios::trunc);
    image << png(px.data(), k_size);
    if (!image) return 1;
  }
  return 0;
}
