// The "image" command group, and decoding images with gdk-pixbuf.

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "app_state.hpp"
#include "command_group.hpp"
#include "image.hpp"

namespace shell::gtk {

namespace {

std::string too_large(std::uint64_t width, std::uint64_t height) {
  return "image too large: " + std::to_string(width) + " x " + std::to_string(height) +
         " (at most " + std::to_string(k_max_image_pixels) + " pixels)";
}

const char* const k_incomplete = "could not read the image: the data ends before the image does";

Result<std::shared_ptr<ImageResource>> from_pixbuf(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return make_error("unsupported image: not 8-bit RGB");
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
  const auto width = static_cast<std::size_t>(gdk_pixbuf_get_width(pixbuf));
  const auto height = static_cast<std::size_t>(gdk_pixbuf_get_height(pixbuf));
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Straight into RGBA, without a second whole image on the way.
  std::vector<std::uint8_t> rgba(width * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    const guint8* row = pixels + y * stride;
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
  return make_image(std::move(rgba), width, height);
}

std::uint32_t big_endian_32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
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

// The decoder fills a JPEG that ends early with grey: its end marker must
// follow the last scan. Segments carry their length; a scan's data runs to
// the next marker that is neither a stuffed 0xFF nor a restart marker.
bool jpeg_complete(std::span<const std::uint8_t> b) {
  auto restart = [](std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; };
  std::size_t at = 2;  // the start marker
  while (at + 2 <= b.size()) {
    if (b[at] != 0xFF || b[at + 1] == 0xFF) {
      ++at;  // bytes between segments, or fill before a marker: skipped, as the decoder does
      continue;
    }
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xD9) return true;
    if (marker == 0x01 || restart(marker)) {
      at += 2;
      continue;
    }
    if (at + 4 > b.size()) return false;
    at += 2 + (std::size_t{b[at + 2]} << 8 | b[at + 3]);
    if (marker != 0xDA) continue;
    while (at + 1 < b.size() && !(b[at] == 0xFF && b[at + 1] != 0x00 && !restart(b[at + 1]))) ++at;
  }
  return false;
}

// One decoding: whether its size was admitted, and which rows the decoder
// has drawn.
struct Decoding {
  const ImageAdmission& admit;
  std::optional<Error> refused;
  std::vector<bool> drawn;
  std::size_t rows_drawn = 0;
};

// Refuses a size before the decoder allocates it: a size of 0 x 0 makes the
// decoder stop at once.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* d = static_cast<Decoding*>(data);
  auto admitted = d->admit(static_cast<std::uint64_t>(std::max(width, 0)),
                           static_cast<std::uint64_t>(std::max(height, 0)));
  if (!admitted) {
    d->refused = std::move(admitted).take_error();
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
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

// Every row drawn, and for the formats whose decoder fills in what is
// missing, the end of the data there.
bool decoded_whole(GdkPixbufLoader* loader, std::span<const std::uint8_t> bytes,
                   const Decoding& d) {
  if (d.drawn.empty() || d.rows_drawn != d.drawn.size()) return false;
  GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
  gchar* name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
  const std::string_view kind = name ? name : "";
  bool whole = true;
  if (kind == "png") whole = png_complete(bytes);
  if (kind == "jpeg") whole = jpeg_complete(bytes);
  g_free(name);
  return whole;
}

std::optional<std::vector<std::uint8_t>> byte_list(const nlohmann::json* v) {
  if (v == nullptr || !v->is_array()) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(v->size());
  for (const auto& b : *v) {
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return out;
}

std::optional<ResourceId> arg_rid(GroupCall& call) {
  const auto rid = arg_u64(call, "rid");
  if (!rid) return std::nullopt;
  if (*rid > std::numeric_limits<ResourceId>::max()) {
    reject_arg(call, "rid", "resource id out of range");
    return std::nullopt;
  }
  return static_cast<ResourceId>(*rid);
}

// Images made by this call must fit into the calling web view's room.
ImageAdmission room_of(const GroupCall& call) {
  return [&resources = call.app.resources, id = call.webview_id](std::uint64_t width,
                                                                 std::uint64_t height) {
    return check_image_room(resources, id, width, height);
  };
}

class ImageGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "image"; }

  void handle(GroupCall& call) override {
    const std::string& cmd = call.command;
    if (cmd == "new") {
      create(call);
    } else if (cmd == "from_bytes") {
      from_bytes(call);
    } else if (cmd == "from_path") {
      auto path = arg_string(call, "path");
      if (path) resolve_kept_image(call, read_image_file(*path, room_of(call)));
    } else if (cmd == "rgba" || cmd == "size") {
      const auto rid = arg_rid(call);
      if (!rid) return;
      auto image =
          call.app.resources.get_as<ImageResource>(call.webview_id, call.webview_label, *rid);
      if (!image) {
        call.reject(image.error().message);
        return;
      }
      const ImageResource& found = **image;
      if (cmd == "size") {
        call.resolve({{"width", found.width}, {"height", found.height}});
      } else if (found.pixels() > k_max_rgba_answer_pixels) {
        call.reject("image too large for rgba: " + std::to_string(found.width) + " x " +
                    std::to_string(found.height) + " (at most " +
                    std::to_string(k_max_rgba_answer_pixels) + " pixels)");
      } else {
        call.call.reply.resolve_byte_list(found.rgba);
      }
    } else {
      reject_not_provided(call);
    }
  }

 private:
  static void create(GroupCall& call) {
    const auto width = arg_u64(call, "width");
    if (!width) return;
    const auto height = arg_u64(call, "height");
    if (!height) return;
    if (auto room = check_image_room(call.app.resources, call.webview_id, *width, *height); !room) {
      call.reject(room.error().message);
      return;
    }
    auto rgba = byte_list(find_arg(call, "rgba"));
    if (!rgba) {
      reject_arg(call, "rgba", "expected a list of bytes");
      return;
    }
    resolve_kept_image(call, make_image(std::move(*rgba), *width, *height));
  }

  static void from_bytes(GroupCall& call) {
    if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&call.call.args)) {
      resolve_kept_image(call, decode_image(*raw, room_of(call)));
      return;
    }
    const auto bytes = byte_list(find_arg(call, "bytes"));
    if (!bytes) {
      reject_arg(call, "bytes", "expected a list of bytes");
      return;
    }
    resolve_kept_image(call, decode_image(*bytes, room_of(call)));
  }
};

}  // namespace

Result<void> check_image_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0)
    return make_error("invalid image size: " + std::to_string(width) + " x " +
                      std::to_string(height));
  if (width > k_max_image_pixels || height > k_max_image_pixels ||
      width * height > k_max_image_pixels)
    return make_error(too_large(width, height));
  return success();
}

Result<void> check_image_room(const ResourceRegistry& resources, std::uint64_t webview_id,
                              std::uint64_t width, std::uint64_t height) {
  if (auto size = check_image_size(width, height); !size) return size;
  const std::uint64_t held = resources.webview_pixels(webview_id);
  if (held + width * height <= k_webview_image_pixels) return success();
  return make_error("no room for a " + std::to_string(width) + " x " + std::to_string(height) +
                    " image: the images of this web view hold " + std::to_string(held) +
                    " of their " + std::to_string(k_webview_image_pixels) +
                    " pixels; release some with plugin:resources|close");
}

Result<ResourceId> keep_image(ResourceRegistry& resources, std::uint64_t webview_id,
                              std::shared_ptr<ImageResource> image) {
  if (auto room = check_image_room(resources, webview_id, image->width, image->height); !room)
    return std::move(room).take_error();
  return resources.add_to_webview(webview_id, std::move(image));
}

void resolve_kept_image(GroupCall& call, Result<std::shared_ptr<ImageResource>> image) {
  if (!image) {
    call.reject(image.error().message);
    return;
  }
  auto id = keep_image(call.app.resources, call.webview_id, std::move(*image));
  if (!id) {
    call.reject(id.error().message);
    return;
  }
  call.resolve(*id);
}

Result<std::shared_ptr<ImageResource>> make_image(std::vector<std::uint8_t> rgba,
                                                  std::uint64_t width, std::uint64_t height) {
  if (auto size = check_image_size(width, height); !size) return std::move(size).take_error();
  if (rgba.size() != width * height * 4)
    return make_error("the RGBA data holds " + std::to_string(rgba.size()) + " bytes, " +
                      std::to_string(width) + " x " + std::to_string(height) + " pixels need " +
                      std::to_string(width * height * 4));
  return std::make_shared<ImageResource>(std::move(rgba), static_cast<std::uint32_t>(width),
                                         static_cast<std::uint32_t>(height));
}

Result<std::shared_ptr<ImageResource>> decode_image(std::span<const std::uint8_t> bytes,
                                                    const ImageAdmission& admit) {
  if (bytes.empty()) return make_error("could not read the image: no data");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  Decoding decoding{admit, std::nullopt, {}, 0};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &decoding);
  g_signal_connect(loader, "area-updated", G_CALLBACK(on_area_updated), &decoding);
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) != FALSE;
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
  if (decoding.refused) {
    out = *decoding.refused;
  } else if (!ok) {
    out = make_error(std::string("could not read the image: ") +
                     (error ? error->message : "unknown format"));
  } else if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
    out = decoded_whole(loader, bytes, decoding) ? from_pixbuf(pixbuf) : make_error(k_incomplete);
  }
  if (error) g_error_free(error);
  g_object_unref(loader);
  return out;
}

Result<std::shared_ptr<ImageResource>> read_image_file(const std::string& path,
                                                       const ImageAdmission& admit) {
  // Opened once, without following into a device or a pipe that could hang
  // the loop: only a regular file is read, and only up to its size.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return make_error(path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error(path + ": not a regular file");
  }
  // A compressed image of 256 MiB is already far past any icon or picture.
  constexpr off_t k_max_file = 256 * 1024 * 1024;
  if (st.st_size > k_max_file) {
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

std::unique_ptr<CommandGroup> make_image_group() {
  return std::make_unique<ImageGroup>();
}

}  // namespace shell::gtk
