// Decoding images for page script: whole images of each format read are
// read, other formats are refused unread, data that ends before the image
// does is refused, what a decoding costs stays within its pixels, images
// are resized at a cost in the size asked for, and the images of all web
// views stay within one budget.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "image/image.hpp"
#include "support/gif.hpp"
#include "support/png.hpp"

namespace {

using shell::Budget;
using shell::gtk::decode_image;
using shell::gtk::ImageResource;
using shell::gtk::keep_image;
using shell::gtk::reserve_image;
using shell::gtk::ResourceRegistry;
using testing_support::GifFrameShape;
using testing_support::make_gif;
using Bytes = std::vector<std::uint8_t>;

const std::string k_incomplete = "could not read the image: the data ends before the image does";
const std::string k_unread =
    "could not read the image: not a PNG, JPEG, GIF, BMP, ICO or PNM file; other formats (SVG "
    "among them) are not read";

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

// A 64 x 48 grey progressive JPEG in the encoder's usual scans.
Bytes progressive_jpeg() {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = 64;
  c.image_height = 48;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(64);
  for (int y = 0; y < 48; ++y) {
    for (std::size_t x = 0; x < row.size(); ++x) row[x] = static_cast<JSAMPLE>(x * 4);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// The head of a progressive JPEG of `side` x `side` with `scans` scans and
// no coefficients: enough for a decoder to tell its size and start.
Bytes progressive_jpeg_head(std::uint16_t side, int scans) {
  Bytes out = {0xFF, 0xD8};
  auto segment = [&](std::uint8_t marker, Bytes data) {
    out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>((data.size() + 2) >> 8),
                           static_cast<std::uint8_t>(data.size() + 2)});
    out.insert(out.end(), data.begin(), data.end());
  };
  const auto hi = static_cast<std::uint8_t>(side >> 8), lo = static_cast<std::uint8_t>(side);
  segment(0xC2, {8, hi, lo, hi, lo, 1, 1, 0x11, 0});
  for (int i = 0; i < scans; ++i) {
    segment(0xDA, {1, 1, 0, 0, 0, 0});
    out.push_back(0);
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

Bytes pnm() {
  const std::string header = "P6\n64 48\n255\n";
  Bytes out(header.begin(), header.end());
  for (int i = 0; i < 64 * 48 * 3; ++i) out.push_back(static_cast<std::uint8_t>(i * 7));
  return out;
}

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes first(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes png(std::uint32_t width, std::uint32_t height, bool interlaced = false) {
  return testing_support::make_png({width, height, interlaced, false});
}

// The pixel at x, y of a decoded image.
Bytes pixel(const ImageResource& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  return Bytes(&image.rgba[at], &image.rgba[at + 4]);
}

// An admission that lets every size through and notes what it was asked.
struct Recorded {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
  shell::gtk::ImageAdmission admit() {
    return [this](std::uint64_t width, std::uint64_t height) {
      asked.emplace_back(width, height);
      return shell::gtk::any_budget(width, height);
    };
  }
};

TEST(ImageDecode, WholeImagesOfEveryFormatReadAreRead) {
  Bytes jpeg_with_trailer = saved("jpeg");
  jpeg_with_trailer.insert(jpeg_with_trailer.end(), {0, 0, 0, 0});
  const std::pair<std::string, Bytes> cases[] = {
      {"png", png(64, 48)},
      {"interlaced png", png(64, 48, true)},
      {"jpeg", saved("jpeg")},
      {"jpeg with bytes after its end", jpeg_with_trailer},
      {"progressive jpeg", progressive_jpeg()},
      {"bmp", saved("bmp")},
      {"ico", saved("ico")},
      {"pnm", pnm()},
      {"gif", make_gif(64, 48, {{0, 0, 64, 48, 5}})},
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
  EXPECT_EQ(pixel(**image, 0, 47), Bytes({47 * 3, 0, (47 * 11) % 256, 255}));
}

// An animation gives its first frame, which may cover part of the screen;
// later frames are not decoded, whatever size they claim.
TEST(ImageDecode, AGifGivesItsFirstFrameAlone) {
  const std::pair<std::string, Bytes> cases[] = {
      {"first frame on part of the screen", make_gif(64, 48, {{8, 8, 16, 16, 5}})},
      {"animation", make_gif(64, 48, {{0, 0, 64, 48, 5}, {0, 0, 64, 48, 9}})},
      {"animation whose second frame is 65535 x 65535",
       make_gif(64, 48, {{0, 0, 64, 48, 5}, {0, 0, 65535, 65535, 9, 10}})},
  };
  for (const auto& [name, bytes] : cases) {
    Recorded recorded;
    auto image = decode_image(bytes, recorded.admit());
    ASSERT_TRUE(image.ok()) << name << ": " << image.error().message;
    EXPECT_EQ(recorded.asked, (decltype(recorded.asked){{64, 48}})) << name;
    EXPECT_EQ(pixel(**image, 10, 10), Bytes({5, 5, 5, 255})) << name;
  }
}

// Only formats whose decoding costs what their pixels and bytes show are
// read: an SVG of a few hundred bytes can take minutes to draw. Nothing of
// them is decoded, not even their size.
TEST(ImageDecode, OtherFormatsAreRefusedUnread) {
  const std::string blur =
      "<svg xmlns='http://www.w3.org/2000/svg' width='4000' height='4000'><filter id='f'>"
      "<feGaussianBlur stdDeviation='200'/></filter><rect width='4000' height='4000' "
      "filter='url(#f)'/></svg>";
  const std::pair<std::string, Bytes> cases[] = {
      {"svg with a blur", text(blur)},
      {"svg after an XML declaration", text("<?xml version='1.0'?>\n" + blur)},
      {"tiff", saved("tiff")},
      {"xpm", text("/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #ff0000\", \"a\"};\n")},
      {"text", text("not an image")},
      {"one byte", Bytes{0x89}},
  };
  for (const auto& [name, bytes] : cases) {
    Recorded recorded;
    auto image = decode_image(bytes, recorded.admit());
    ASSERT_FALSE(image.ok()) << name;
    EXPECT_EQ(image.error().message, k_unread) << name;
    EXPECT_TRUE(recorded.asked.empty()) << name;
  }
}

TEST(ImageDecode, DataThatEndsBeforeTheImageDoesIsRefused) {
  const Bytes plain = png(64, 48);
  const Bytes interlaced = png(300, 200, true);
  const Bytes jpeg = saved("jpeg");
  const Bytes bmp = saved("bmp");
  const Bytes gif = make_gif(64, 48, {{0, 0, 64, 48, 5}});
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
      {"gif cut in its first frame", first(gif, gif.size() / 2)},
      {"gif screen alone", first(gif, 13)},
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
  for (const Bytes& cut : {first(plain, plain.size() / 2), first(gif, gif.size() / 2)})
    EXPECT_EQ(decode_image(cut).error().message, k_incomplete);
}

TEST(ImageDecode, TheSizeIsAdmittedBeforeAnyPixelIsDecoded) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
  auto refuse = [&](std::uint64_t width, std::uint64_t height) -> shell::Result<Budget::Lease> {
    asked.emplace_back(width, height);
    return shell::make_error("no, thanks");
  };
  auto image = decode_image(png(300, 200), refuse);
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error().message, "no, thanks");
  EXPECT_EQ(asked, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{300, 200}}));

  EXPECT_EQ(decode_image(testing_support::make_png_header(100000, 100000)).error().message,
            "image too large: 100000 x 100000 (at most 67108864 pixels)");
  // A GIF's first frame has a size of its own, up to 65535 x 65535 on a
  // screen of 1 x 1.
  EXPECT_EQ(decode_image(make_gif(1, 1, {{0, 0, 65535, 65535, 0, 10}})).error().message,
            "image too large: 65535 x 65535 (at most 67108864 pixels)");
}

// A progressive JPEG is drawn anew for each scan, and a scan may take a few
// bytes: its pixels times its scans stay within 16 of the largest images.
TEST(ImageDecode, AProgressiveJpegDecodesAtMostSixteenLargestImagesOfPixels) {
  Recorded recorded;
  auto over = decode_image(progressive_jpeg_head(8192, 17), recorded.admit());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message,
            "could not read the image: a progressive JPEG of 8192 x 8192 in 17 scans decodes "
            "more than 1073741824 pixels");
  // At the bound the decoder goes on, and finds what this head lacks.
  auto at = decode_image(progressive_jpeg_head(8192, 16), recorded.admit());
  ASSERT_FALSE(at.ok());
  EXPECT_NE(at.error().message, over.error().message);
  EXPECT_TRUE(at.error().message.starts_with("could not read the image: ")) << at.error().message;
  EXPECT_EQ(recorded.asked, (decltype(recorded.asked){{8192, 8192}, {8192, 8192}}));
}

// Sides whose product passes what 64 bits hold are refused by their size,
// never taken for the small number the product wraps to.
TEST(ImageSize, EachSideAndTheirProductAreBounded) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const auto too_large = [](const std::string& size) {
    return "image too large: " + size + " (at most 67108864 pixels)";
  };
  const std::tuple<std::uint64_t, std::uint64_t, std::string> cases[] = {
      {1, 1, ""},
      {8192, 8192, ""},
      {67108864, 1, ""},
      {1, 67108864, ""},
      {0, 5, "invalid image size: 0 x 5"},
      {5, 0, "invalid image size: 5 x 0"},
      {8193, 8192, too_large("8193 x 8192")},
      {67108865, 1, too_large("67108865 x 1")},
      {4294967296, 4294967296, too_large("4294967296 x 4294967296")},
      {4294967296, 1, too_large("4294967296 x 1")},
      {max, max, too_large(std::to_string(max) + " x " + std::to_string(max))},
      {2, 9223372036854775808u, too_large("2 x 9223372036854775808")},
  };
  auto budget = std::make_shared<Budget>(shell::k_image_budget_pixels);
  for (const auto& [width, height, refusal] : cases) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    auto checked = shell::gtk::check_image_size(width, height);
    auto reserved = reserve_image(*budget, width, height);
    auto made = shell::gtk::make_image({}, width, height);
    if (refusal.empty()) {
      EXPECT_TRUE(checked.ok());
      EXPECT_TRUE(reserved.ok());
      continue;
    }
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message, refusal);
    ASSERT_FALSE(reserved.ok());
    EXPECT_EQ(reserved.error().message, refusal);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message, refusal);
    EXPECT_EQ(budget->held(), 0u);
  }
}

// Resizing samples at most 8 x 8 of the pixels each output pixel covers,
// weighs colours by alpha, and takes the nearest pixel when enlarging.
TEST(ImageResize, EachPixelIsTheMeanOfThePixelsItCovers) {
  using Pixel = std::array<std::uint8_t, 4>;
  const Pixel red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255},
      white{255, 255, 255, 255}, clear_blue{0, 0, 255, 0};
  // An image of `width` x `height` whose pixel at x, y is pixel(x, y).
  const auto image = [](std::uint32_t width, std::uint32_t height, auto pixel) {
    Bytes rgba;
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const Pixel p = pixel(x, y);
        rgba.insert(rgba.end(), p.begin(), p.end());
      }
    return ImageResource(std::move(rgba), width, height);
  };
  const auto quadrants = [&](std::uint32_t x, std::uint32_t y, std::uint32_t half) {
    return y < half ? (x < half ? red : green) : (x < half ? blue : white);
  };
  const auto flat = [](const std::vector<Pixel>& pixels) {
    Bytes out;
    for (const Pixel& p : pixels) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    std::string name;
    ImageResource from;
    std::uint32_t width, height;
    Bytes expected;
  };
  const Case cases[] = {
      {"quadrants of 8192 x 8192 to 2 x 2",
       image(8192, 8192, [&](auto x, auto y) { return quadrants(x, y, 4096); }), 2, 2,
       flat({red, green, blue, white})},
      {"a clear pixel lends no colour",
       image(2, 1, [&](auto x, auto) { return x == 0 ? red : clear_blue; }), 1, 1,
       flat({{255, 0, 0, 128}})},
      {"all clear", image(2, 2, [&](auto, auto) { return clear_blue; }), 1, 1,
       flat({{0, 0, 0, 0}})},
      // Columns 0 to 15 of grey 16 x: eight even samples, 1, 3, ... 15.
      {"a mean of even samples",
       image(16, 1,
             [](auto x, auto) {
               const auto v = static_cast<std::uint8_t>(x * 16);
               return Pixel{v, v, v, 255};
             }),
       1, 1, flat({{128, 128, 128, 255}})},
      {"enlarged", image(2, 1, [&](auto x, auto) { return x == 0 ? red : blue; }), 4, 2,
       flat({red, red, blue, blue, red, red, blue, blue})},
      {"one side shrunk, the other enlarged",
       image(4, 1, [&](auto x, auto) { return x < 2 ? green : white; }), 2, 2,
       flat({green, white, green, white})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::gtk::resize_rgba(c.from, c.width, c.height), c.expected);
  }
}

// The images of every web view take their pixels from one budget of
// 134217728 (512 MiB of RGBA), from before they are decoded until the last
// holder lets them go.
TEST(ImageBudget, TheImagesOfAllWebViewsShareOneBudget) {
  ResourceRegistry r;
  Budget& budget = r.image_pixels();
  auto full = [](const std::string& size) {
    return "no room for a " + size +
           " image: the images of all web views hold 134217728 of their 134217728 pixels; "
           "release some with plugin:resources|close";
  };
  auto image = [&](std::uint64_t webview_id) -> shell::Result<shell::gtk::ResourceId> {
    auto lease = reserve_image(budget, 8192, 8192);
    if (!lease) return std::move(lease).take_error();
    return keep_image(r, webview_id,
                      std::make_shared<ImageResource>(Bytes{}, 8192, 8192, std::move(*lease)));
  };
  auto a = image(1);
  auto b = image(2);  // another web view: the same budget
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(budget.held(), 134217728u);
  EXPECT_EQ(image(3).error().message, full("8192 x 8192"));
  EXPECT_EQ(reserve_image(budget, 1, 1).error().message, full("1 x 1"));

  // Closed, an image gives its pixels back once nothing else holds it (a
  // menu item's icon).
  auto icon = r.get_as<ImageResource>(1, "main", *a);
  ASSERT_TRUE(icon.ok());
  ASSERT_TRUE(r.close(1, *a).ok());
  EXPECT_EQ(budget.held(), 134217728u);
  icon = shell::make_error("let go");
  EXPECT_EQ(budget.held(), 67108864u);
  auto c = image(1);
  ASSERT_TRUE(c.ok());

  // A web view's images go with it, and what it made later is refused.
  r.drop_webview(2);
  EXPECT_EQ(budget.held(), 67108864u);
  EXPECT_EQ(image(2).error().message, "the web view is gone");
  EXPECT_EQ(budget.held(), 67108864u);
  r.release_all();
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
