#include "context/window_icon.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velloran
