// Decoding images for page script: whole images of each kind are read, data
// that ends before the image does is refused, and a web view's images stay
// within its budget.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image.hpp"
#include "support/png.hpp"

namespace {

using shell::gtk::check_image_room;
using shell::gtk::decode_image;
using shell::gtk::ImageResource;
using shell::gtk::keep_image;
using shell::gtk::ResourceRegistry;
using Bytes = std::vector<std::uint8_t>;

// A 64 x 48 pattern saved by gdk-pixbuf in `format`.
Bytes saved(const char* format) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64 * 3; ++x) pixels[y * stride + x] = static_cast<guchar>(x * 7 + y * 13);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr))
      << format;
  Bytes out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

Bytes pnm() {
  const std::string header = "P6\n64 48\n255\n";
  Bytes out(header.begin(), header.end());
  for (int i = 0; i < 64 * 48 * 3; ++i) out.push_back(static_cast<std::uint8_t>(i * 7));
  return out;
}

Bytes first(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes png(std::uint32_t width, std::uint32_t height, bool interlaced = false) {
  return testing_support::make_png({width, height, interlaced, false});
}

TEST(ImageDecode, WholeImagesOfEveryKindAreRead) {
  Bytes jpeg_with_trailer = saved("jpeg");
  jpeg_with_trailer.insert(jpeg_with_trailer.end(), {0, 0, 0, 0});
  const std::pair<std::string, Bytes> cases[] = {
      {"png", png(64, 48)},    {"interlaced png", png(64, 48, true)},
      {"jpeg", saved("jpeg")}, {"jpeg with bytes after its end", jpeg_with_trailer},
      {"bmp", saved("bmp")},   {"ico", saved("ico")},
      {"tiff", saved("tiff")}, {"pnm", pnm()},
  };
  for (const auto& [name, bytes] : cases) {
    auto image = decode_image(bytes);
    ASSERT_TRUE(image.ok()) << name << ": " << image.error().message;
    EXPECT_EQ((*image)->width, 64u) << name;
    EXPECT_EQ((*image)->height, 48u) << name;
  }
  // The pixels themselves, for the PNG made here: the last row's first pixel.
  auto image = decode_image(png(64, 48, true));
  ASSERT_TRUE(image.ok());
  const std::size_t last_row = 47 * 64 * 4;
  EXPECT_EQ(Bytes(&(*image)->rgba[last_row], &(*image)->rgba[last_row + 4]),
            Bytes({47 * 3, 0, (47 * 11) % 256, 255}));
}

TEST(ImageDecode, DataThatEndsBeforeTheImageDoesIsRefused) {
  const Bytes plain = png(64, 48);
  const Bytes interlaced = png(300, 200, true);
  const Bytes jpeg = saved("jpeg");
  const Bytes bmp = saved("bmp");
  // A BMP header that announces 8192 x 8192 and ends there.
  Bytes huge_bmp = first(bmp, 54);
  for (int k = 0; k < 4; ++k) {
    huge_bmp[18 + k] = static_cast<std::uint8_t>(8192 >> (8 * k));
    huge_bmp[22 + k] = static_cast<std::uint8_t>(8192 >> (8 * k));
  }
  huge_bmp.resize(70, 0);
  const std::pair<std::string, Bytes> cases[] = {
      {"png cut in its pixel data", first(plain, plain.size() / 2)},
      {"png without its end chunk", first(plain, plain.size() - 12)},
      {"png cut in its end chunk", first(plain, plain.size() - 2)},
      {"interlaced png cut in its last pass", first(interlaced, interlaced.size() * 9 / 10)},
      {"jpeg cut in half", first(jpeg, jpeg.size() / 2)},
      {"jpeg without its end marker", first(jpeg, jpeg.size() - 2)},
      {"jpeg cut near its end", first(jpeg, jpeg.size() - 12)},
      {"bmp header alone", first(bmp, 54)},
      {"bmp cut in half", first(bmp, bmp.size() / 2)},
      {"bmp without its last byte", first(bmp, bmp.size() - 1)},
      {"70-byte bmp announcing 8192 x 8192", huge_bmp},
      {"pnm cut in half", first(pnm(), pnm().size() / 2)},
  };
  for (const auto& [name, bytes] : cases) {
    auto image = decode_image(bytes);
    if (image.ok()) {
      ADD_FAILURE() << name << " was read as a whole image";
      continue;
    }
    EXPECT_TRUE(image.error().message.starts_with("could not read the image: "))
        << name << ": " << image.error().message;
  }
  EXPECT_EQ(decode_image(first(plain, plain.size() / 2)).error().message,
            "could not read the image: the data ends before the image does");
}

TEST(ImageDecode, TheSizeIsAdmittedBeforeAnyPixelIsDecoded) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
  auto refuse = [&](std::uint64_t width, std::uint64_t height) -> shell::Result<void> {
    asked.emplace_back(width, height);
    return shell::make_error("no, thanks");
  };
  auto image = decode_image(png(300, 200), refuse);
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error().message, "no, thanks");
  EXPECT_EQ(asked, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{300, 200}}));

  EXPECT_EQ(decode_image(testing_support::make_png_header(100000, 100000)).error().message,
            "image too large: 100000 x 100000 (at most 67108864 pixels)");
}

// Sized images without their pixels: the budget counts width x height.
std::shared_ptr<ImageResource> sized(std::uint32_t width, std::uint32_t height) {
  return std::make_shared<ImageResource>(Bytes{}, width, height);
}

TEST(ImageRoom, AWebViewsImagesStayWithinItsBudget) {
  ResourceRegistry r;
  const std::string full =
      "no room for a 8192 x 8192 image: the images of this web view hold 134217728 of their "
      "134217728 pixels; release some with plugin:resources|close";
  auto a = keep_image(r, 1, sized(8192, 8192));
  auto b = keep_image(r, 1, sized(8192, 8192));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(r.webview_pixels(1), 134217728u);
  EXPECT_EQ(keep_image(r, 1, sized(8192, 8192)).error().message, full);
  EXPECT_EQ(keep_image(r, 1, sized(1, 1)).error().message,
            "no room for a 1 x 1 image: the images of this web view hold 134217728 of their "
            "134217728 pixels; release some with plugin:resources|close");
  EXPECT_EQ(check_image_room(r, 1, 8192, 8192).error().message, full);
  // Another web view has room of its own.
  EXPECT_TRUE(keep_image(r, 2, sized(8192, 8192)).ok());
  // What is released makes room again.
  ASSERT_TRUE(r.close(1, *a).ok());
  EXPECT_EQ(r.webview_pixels(1), 67108864u);
  EXPECT_TRUE(keep_image(r, 1, sized(8192, 8192)).ok());
  r.drop_webview(1);
  EXPECT_EQ(r.webview_pixels(1), 0u);
  EXPECT_TRUE(check_image_room(r, 1, 8192, 8192).ok());
  r.release_all();
  EXPECT_EQ(r.webview_pixels(2), 0u);
  // The size of one image is checked first.
  EXPECT_EQ(check_image_room(r, 1, 0, 5).error().message, "invalid image size: 0 x 5");
}

}  // namespace
