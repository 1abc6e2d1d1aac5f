#include "context/window_icon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace velloran {
namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

Rgba pixel(std::span<const std::uint8_t> px, int col, int row) {
  const std::size_t i = 4 * (32 * static_cast<std::size_t>(row) + static_cast<std::size_t>(col));
  return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

bool in_corner_square(int col, int row) {
  return (col < 6 || col > 25) && (row < 6 || row > 25);
}

TEST(WindowIcon, SizeAndViewOfConstantData) {
  const Image a = default_window_icon(), b = default_window_icon();
  EXPECT_EQ(a.width, 32u);
  EXPECT_EQ(a.height, 32u);
  ASSERT_EQ(a.bytes().size(), 4096u);
  // stride x (height - 1) + width x 4 is exactly the whole buffer
  EXPECT_EQ(a.bytes().size(), 128u * 31 + 32 * 4);
  EXPECT_TRUE(std::holds_alternative<std::span<const std::uint8_t>>(a.pixels));
  EXPECT_EQ(a.bytes().data(), b.bytes().data());
  EXPECT_EQ(a, b);
}

TEST(WindowIcon, TransparencyOnlyInTheRoundedCorners) {
  const auto px = default_window_icon().bytes();
  int opaque = 0, clear = 0, partial = 0;
  for (int row = 0; row < 32; ++row) {
    for (int col = 0; col < 32; ++col) {
      const std::uint8_t a = pixel(px, col, row).a;
      opaque += a == 255;
      clear += a == 0;
      partial += a > 0 && a < 255;
      if (!in_corner_square(col, row)) {
        EXPECT_EQ(a, 255) << col << "," << row;
      }
      // Mirror-symmetric about both centre lines.
      EXPECT_NEAR(a, pixel(px, 31 - col, row).a, 1);
      EXPECT_NEAR(a, pixel(px, col, 31 - row).a, 1);
    }
  }
  EXPECT_EQ(opaque, 940);
  EXPECT_EQ(clear, 16);
  EXPECT_EQ(partial, 68);
  for (auto [col, row] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
    EXPECT_EQ(pixel(px, col, row).a, 0);
  }
}

TEST(WindowIcon, LandmarkPixels) {
  const auto px = default_window_icon().bytes();
  struct Case {
    int col, row;
    Rgba expected;
  };
  const Case cases[] = {
      {2, 2, {0xEA, 0x32, 0x3A, 255}},    // red dot, top left
      {29, 2, {0x00, 0x96, 0x55, 255}},   // green dot, top right
      {2, 29, {0x00, 0x9F, 0xE3, 255}},   // blue dot, bottom left
      {29, 29, {0x8B, 0x5C, 0xEF, 255}},  // violet dot, bottom right
      {17, 15, {0xFF, 0xFF, 0xFF, 255}},  // point of the check mark
      {13, 15, {0x0E, 0xA0, 0xD9, 255}},  // blue disc
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pixel(px, c.col, c.row), c.expected) << c.col << "," << c.row;
  }
  // The tile is cream, a few steps either way.
  for (auto [col, row] : {std::pair{16, 1}, {1, 16}, {30, 16}, {16, 30}, {5, 26}}) {
    const Rgba p = pixel(px, col, row);
    EXPECT_NEAR(p.r, 0xF1, 7);
    EXPECT_NEAR(p.g, 0xDF, 7);
    EXPECT_NEAR(p.b, 0xCA, 7);
  }
  // Exactly one pure white pixel.
  int white = 0;
  for (int row = 0; row < 32; ++row) {
    for (int col = 0; col < 32; ++col) white += pixel(px, col, row) == Rgba{255, 255, 255, 255};
  }
  EXPECT_EQ(white, 1);
}

// The named colour a pixel shows: the nearest of the picture's colours when
// every channel lies within 16 steps of it, else "blend".
std::string colour_name(Rgba p) {
  struct Named {
    const char* name;
    std::uint32_t rgb;
  };
  static const Named palette[] = {
      {"cream", 0xF1DFCA},      {"blue", 0x0EA0D9},  {"yellow", 0xEDBA37},    {"yellow", 0xFBC52A},
      {"pink", 0xF592B4},       {"pink", 0xF683B7},  {"orange", 0xE07344},    {"orange", 0xDD611A},
      {"orange-red", 0xE1664B}, {"white", 0xFFFFFF}, {"dark blue", 0x0F7AC7},
  };
  const char* best = "blend";
  int best_distance = 1 << 30;
  for (const Named& n : palette) {
    const int dr = p.r - static_cast<int>(n.rgb >> 16 & 0xff);
    const int dg = p.g - static_cast<int>(n.rgb >> 8 & 0xff);
    const int db = p.b - static_cast<int>(n.rgb & 0xff);
    if (std::max({std::abs(dr), std::abs(dg), std::abs(db)}) > 16) continue;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < best_distance) {
      best_distance = distance;
      best = n.name;
    }
  }
  return best;
}

// Where the ring's colours end: the yellow level stroke in row 14 covers
// columns 7 to 13, the yellow runs to column 17 of row 21, the pink along
// the bottom to column 11 of row 22.
TEST(WindowIcon, RingColoursEndWhereTheyShould) {
  const auto px = default_window_icon().bytes();
  struct Case {
    int col, row;
    const char* colour;
  };
  const Case cases[] = {
      {6, 14, "cream"},   {7, 14, "yellow"},  {8, 14, "yellow"},  {9, 14, "yellow"},
      {10, 14, "yellow"}, {11, 14, "yellow"}, {12, 14, "yellow"}, {13, 14, "yellow"},
      {14, 14, "blue"},   {11, 21, "yellow"}, {12, 21, "yellow"}, {13, 21, "yellow"},
      {14, 21, "yellow"}, {15, 21, "yellow"}, {16, 21, "yellow"}, {17, 21, "yellow"},
      {18, 21, "pink"},   {19, 21, "pink"},   {10, 22, "cream"},  {11, 22, "pink"},
      {12, 22, "pink"},   {16, 22, "pink"},   {20, 22, "pink"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colour_name(pixel(px, c.col, c.row)), c.colour)
        << "column " << c.col << ", row " << c.row;
  }
}

}  // namespace
}  // namespace velloran
