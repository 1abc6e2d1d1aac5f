// Decoding images with gdk-pixbuf, and reading image files.
//
// Only formats whose decoding costs what their pixels and bytes show are
// read, and each image's size is admitted before a pixel is decoded.

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "image/image.hpp"

namespace shell::gtk {

namespace {

using ImagePtr = std::shared_ptr<ImageResource>;

const char* const k_incomplete = "could not read the image: the data ends before the image does";
const char* const k_unread_format =
    "could not read the image: not a PNG, JPEG, GIF, BMP, ICO or PNM file; other formats (SVG "
    "among them) are not read";

// The loader for the data's format, by how the data starts: only formats
// whose decoding costs what their pixels and bytes show.
std::optional<std::string_view> loader_for(std::span<const std::uint8_t> b) {
  auto starts = [&](std::initializer_list<std::uint8_t> magic) {
    return b.size() >= magic.size() && std::equal(magic.begin(), magic.end(), b.begin());
  };
  if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return "png";
  if (starts({0xFF, 0xD8, 0xFF})) return "jpeg";
  if (starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'}))
    return "gif";
  if (starts({'B', 'M'})) return "bmp";
  if (starts({0, 0, 1, 0}) || starts({0, 0, 2, 0})) return "ico";  // icons and cursors
  if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' &&
      (std::isspace(b[2]) != 0 || b[2] == '#'))
    return "pnm";
  return std::nullopt;
}

Result<ImagePtr> from_pixbuf(GdkPixbuf* pixbuf, Budget::Lease pixels) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return make_error("unsupported image: not 8-bit RGB");
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
  const auto width = static_cast<std::size_t>(gdk_pixbuf_get_width(pixbuf));
  const auto height = static_cast<std::size_t>(gdk_pixbuf_get_height(pixbuf));
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
  // Straight into RGBA, without a second whole image on the way.
  std::vector<std::uint8_t> rgba(width * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    const guint8* row = data + y * stride;
    std::uint8_t* out = rgba.data() + y * width * 4;
    if (alpha) {
      std::memcpy(out, row, width * 4);
      continue;
    }
    for (std::size_t x = 0; x < width; ++x, row += 3, out += 4) {
      out[0] = row[0];
      out[1] = row[1];
      out[2] = row[2];
      out[3] = 0xFF;
    }
  }
  return make_image(std::move(rgba), width, height, std::move(pixels));
}

std::uint32_t big_endian_32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

std::uint32_t little_endian_16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}

// The decoder draws every row of an interlaced PNG from its first passes, so
// the rows do not show one cut in its pixel data: its IEND chunk must be there.
bool png_complete(std::span<const std::uint8_t> b) {
  std::size_t at = 8;  // the signature
  while (at + 12 <= b.size()) {
    if (std::memcmp(b.data() + at + 4, "IEND", 4) == 0) return true;
    const std::uint32_t length = big_endian_32(b, at);
    if (length > b.size() - at - 12) return false;
    at += 12 + length;  // length, type, data, CRC
  }
  return false;
}

// What a JPEG's segments say: whether its end marker follows the last scan
// (the decoder fills a JPEG that ends early with grey), whether it is
// progressive and how many scans it has. Segments carry their length; a
// scan's data runs to the next marker that is neither a stuffed 0xFF nor a
// restart marker.
struct JpegLayout {
  bool complete = false;
  bool progressive = false;
  std::uint64_t scans = 0;
};

JpegLayout jpeg_layout(std::span<const std::uint8_t> b) {
  auto restart = [](std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; };
  JpegLayout out;
  std::size_t at = 2;  // the start marker
  while (at + 2 <= b.size()) {
    if (b[at] != 0xFF || b[at + 1] == 0xFF) {
      ++at;  // bytes between segments, or fill before a marker: skipped, as the decoder does
      continue;
    }
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xD9) {
      out.complete = true;
      return out;
    }
    if (marker == 0x01 || restart(marker)) {
      at += 2;
      continue;
    }
    if (marker == 0xC2 || marker == 0xCA) out.progressive = true;
    if (at + 4 > b.size()) return out;
    at += 2 + (std::size_t{b[at + 2]} << 8 | b[at + 3]);
    if (marker != 0xDA) continue;
    ++out.scans;
    while (at + 1 < b.size() && !(b[at] == 0xFF && b[at + 1] != 0x00 && !restart(b[at + 1]))) ++at;
  }
  return out;
}

// A GIF's first image: its size, and where its data ends (0 when the data
// ends first); none when blocks of another kind come before any image. The
// decoder reads every frame of an animation, each of any size up to 65535 x
// 65535; only the first is kept, so only it is decoded.
struct GifFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t end = 0;
};

std::optional<GifFrame> first_gif_frame(std::span<const std::uint8_t> b) {
  // Sub-blocks, each its length and then its bytes, up to an empty one.
  auto skip_blocks = [&](std::size_t& at) {
    while (at < b.size()) {
      const std::size_t length = b[at++];
      if (length == 0) return true;
      at += length;
    }
    return false;
  };
  constexpr std::size_t screen_end = 13;  // the signature and the screen descriptor
  if (b.size() < screen_end) return GifFrame{};
  std::size_t at = screen_end;
  if (b[10] & 0x80) at += std::size_t{3} << ((b[10] & 7) + 1);  // the global colour table
  while (at < b.size() && b[at] == 0x21) {  // an extension: its label, then its sub-blocks
    at += 2;
    if (!skip_blocks(at)) return GifFrame{};
  }
  if (at >= b.size()) return GifFrame{};
  if (b[at] != 0x2C) return std::nullopt;
  if (at + 10 > b.size()) return GifFrame{};
  GifFrame frame{little_endian_16(b, at + 5), little_endian_16(b, at + 7), 0};
  const std::uint8_t packed = b[at + 9];
  at += 10;
  if (packed & 0x80) at += std::size_t{3} << ((packed & 7) + 1);  // a local colour table
  ++at;                                                           // the LZW code size
  if (at <= b.size() && skip_blocks(at)) frame.end = at;
  return frame;
}

// One decoding: whether its size was admitted, the pixels it holds, and
// which rows the decoder has drawn.
struct Decoding {
  explicit Decoding(const ImageAdmission& admission) : admit(admission) {}
  const ImageAdmission& admit;
  // How often the decoder draws the whole image: a progressive JPEG's scans.
  std::uint64_t passes = 1;
  std::optional<Error> refused;
  Budget::Lease pixels;
  std::vector<bool> drawn;
  std::size_t rows_drawn = 0;
};

// Refuses a size before the decoder allocates it: a size of 0 x 0 makes the
// decoder stop at once.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* d = static_cast<Decoding*>(data);
  const auto w = static_cast<std::uint64_t>(std::max(width, 0));
  const auto h = static_cast<std::uint64_t>(std::max(height, 0));
  auto admitted = d->admit(w, h);
  if (admitted && d->passes > 1 && w * h > k_max_decoded_pixels / d->passes) {
    admitted =
        make_error("could not read the image: a progressive JPEG of " + std::to_string(w) + " x " +
                   std::to_string(h) + " in " + std::to_string(d->passes) +
                   " scans decodes more than " + std::to_string(k_max_decoded_pixels) + " pixels");
  }
  if (!admitted) {
    d->refused = std::move(admitted).take_error();
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  d->pixels = std::move(*admitted);
  d->drawn.assign(static_cast<std::size_t>(height), false);
}

void on_area_updated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
  auto* d = static_cast<Decoding*>(data);
  const auto rows = static_cast<long long>(d->drawn.size());
  const long long end = std::min<long long>(rows, static_cast<long long>(y) + height);
  for (long long row = std::max(y, 0); row < end; ++row) {
    if (!d->drawn[static_cast<std::size_t>(row)]) {
      d->drawn[static_cast<std::size_t>(row)] = true;
      ++d->rows_drawn;
    }
  }
}

}  // namespace

Result<std::shared_ptr<ImageResource>> decode_image(std::span<const std::uint8_t> bytes,
                                                    const ImageAdmission& admit) {
  if (bytes.empty()) return make_error("could not read the image: no data");
  const auto type = loader_for(bytes);
  if (!type) return make_error(k_unread_format);

  Decoding decoding{admit};
  // Whether the data holds the whole image where the rows drawn cannot tell,
  // and whether the rows drawn tell anything.
  bool whole_data = true;
  bool rows_tell = true;
  std::span<const std::uint8_t> fed = bytes;
  std::vector<std::uint8_t> first_frame;
  if (*type == "png") {
    whole_data = png_complete(bytes);
  } else if (*type == "jpeg") {
    const JpegLayout layout = jpeg_layout(bytes);
    whole_data = layout.complete;
    if (layout.progressive) decoding.passes = std::max<std::uint64_t>(layout.scans, 1);
  } else if (*type == "gif") {
    // The decoder tells the first frame's area at once, however much of the
    // screen it covers: the data shows whether that frame is whole.
    rows_tell = false;
    const auto frame = first_gif_frame(bytes);
    if (!frame) return make_error("could not read the image: no image in the GIF data");
    if (std::uint64_t{frame->width} * frame->height > k_max_image_pixels)
      return image_too_large(frame->width, frame->height);
    if (frame->end == 0) return make_error(k_incomplete);
    // The first image and the trailer.
    first_frame.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(frame->end));
    first_frame.push_back(0x3B);
    fed = first_frame;
  }

  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(std::string(*type).c_str(), &error);
  if (loader == nullptr) {
    Error out{std::string("could not read the image: ") +
              (error ? error->message : "no loader for " + std::string(*type))};
    if (error) g_error_free(error);
    return out;
  }
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &decoding);
  g_signal_connect(loader, "area-updated", G_CALLBACK(on_area_updated), &decoding);
  bool ok = gdk_pixbuf_loader_write(loader, fed.data(), fed.size(), &error) != FALSE;
  // Closed in every case, so the loader is not left half-fed.
  GError* close_error = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader, ok ? &close_error : nullptr) != FALSE;
  if (ok && !closed) {
    ok = false;
    error = close_error;
    close_error = nullptr;
  }
  if (close_error) g_error_free(close_error);
  Result<std::shared_ptr<ImageResource>> out = make_error("could not read the image");
  const bool all_rows =
      !decoding.drawn.empty() && (!rows_tell || decoding.rows_drawn == decoding.drawn.size());
  if (decoding.refused) {
    out = *decoding.refused;
  } else if (!ok) {
    out = make_error(std::string("could not read the image: ") +
                     (error ? error->message : "unknown format"));
  } else if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
    out = all_rows && whole_data ? from_pixbuf(pixbuf, std::move(decoding.pixels))
                                 : make_error(k_incomplete);
  }
  if (error) g_error_free(error);
  g_object_unref(loader);
  return out;
}

Result<std::shared_ptr<ImageResource>> read_image_file(const std::string& path,
                                                       const ImageAdmission& admit) {
  // Opened once, without following into a device or a pipe that could hang
  // the reader: only a regular file is read, and only up to its size.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return make_error(path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error(path + ": not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > k_max_image_file_bytes) {
    ::close(fd);
    return make_error(path + ": file too large for an image");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return make_error(path + ": " + std::strerror(e));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return decode_image(bytes, admit);
}

}  // namespace shell::gtk
