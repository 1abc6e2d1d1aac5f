// The "image" command group, and decoding images with gdk-pixbuf.

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "app_state.hpp"
#include "command_group.hpp"
#include "image.hpp"

namespace shell::gtk {

namespace {

std::string too_large(std::uint64_t width, std::uint64_t height) {
  return "image too large: " + std::to_string(width) + " x " + std::to_string(height) +
         " (at most " + std::to_string(k_max_image_pixels) + " pixels)";
}

Result<std::shared_ptr<ImageResource>> from_pixbuf(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return make_error("unsupported image: not 8-bit RGB");
  GdkPixbuf* with_alpha = gdk_pixbuf_get_has_alpha(pixbuf)
                              ? GDK_PIXBUF(g_object_ref(pixbuf))
                              : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  if (with_alpha == nullptr) return make_error("out of memory while converting the image");
  const int width = gdk_pixbuf_get_width(with_alpha);
  const int height = gdk_pixbuf_get_height(with_alpha);
  const int stride = gdk_pixbuf_get_rowstride(with_alpha);
  const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    std::memcpy(rgba.data() + static_cast<std::size_t>(y) * width * 4,
                pixels + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width) * 4);
  g_object_unref(with_alpha);
  return make_image(std::move(rgba), static_cast<std::uint64_t>(width),
                    static_cast<std::uint64_t>(height));
}

struct SizeCheck {
  bool too_large = false;
  int width = 0, height = 0;
};

// Refuses an absurd size before the decoder allocates it: a size of 0 x 0
// makes the decoder stop at once.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > k_max_image_pixels) {
    check->too_large = true;
    check->width = width;
    check->height = height;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

std::optional<std::vector<std::uint8_t>> byte_list(const nlohmann::json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& b : v) {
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
      if (path) keep(call, read_image_file(*path));
    } else if (cmd == "rgba" || cmd == "size") {
      const auto rid = arg_rid(call);
      if (!rid) return;
      auto image =
          call.app.resources.get_as<ImageResource>(call.webview_id, call.webview_label, *rid);
      if (!image) {
        call.reject(image.error().message);
        return;
      }
      if (cmd == "rgba")
        call.resolve((*image)->rgba);
      else
        call.resolve({{"width", (*image)->width}, {"height", (*image)->height}});
    } else {
      reject_not_provided(call);
    }
  }

 private:
  // The new image goes into the calling web view's table.
  static void keep(GroupCall& call, Result<std::shared_ptr<ImageResource>> image) {
    if (!image) {
      call.reject(image.error().message);
      return;
    }
    call.resolve(call.app.resources.add_to_webview(call.webview_id, std::move(*image)));
  }

  static void create(GroupCall& call) {
    const auto width = arg_u64(call, "width");
    if (!width) return;
    const auto height = arg_u64(call, "height");
    if (!height) return;
    const auto rgba = byte_list(arg_value(call, "rgba"));
    if (!rgba) {
      reject_arg(call, "rgba", "expected a list of bytes");
      return;
    }
    keep(call, make_image(*rgba, *width, *height));
  }

  static void from_bytes(GroupCall& call) {
    if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&call.call.args)) {
      keep(call, decode_image(*raw));
      return;
    }
    const auto bytes = byte_list(arg_value(call, "bytes"));
    if (!bytes) {
      reject_arg(call, "bytes", "expected a list of bytes");
      return;
    }
    keep(call, decode_image(*bytes));
  }
};

}  // namespace

Result<std::shared_ptr<ImageResource>> make_image(std::vector<std::uint8_t> rgba,
                                                  std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0)
    return make_error("invalid image size: " + std::to_string(width) + " x " +
                      std::to_string(height));
  if (width > k_max_image_pixels || height > k_max_image_pixels ||
      width * height > k_max_image_pixels)
    return make_error(too_large(width, height));
  if (rgba.size() != width * height * 4)
    return make_error("the RGBA data holds " + std::to_string(rgba.size()) + " bytes, " +
                      std::to_string(width) + " x " + std::to_string(height) + " pixels need " +
                      std::to_string(width * height * 4));
  return std::make_shared<ImageResource>(std::move(rgba), static_cast<std::uint32_t>(width),
                                         static_cast<std::uint32_t>(height));
}

Result<std::shared_ptr<ImageResource>> decode_image(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return make_error("could not read the image: no data");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  SizeCheck check;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &check);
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
  if (check.too_large) {
    out = make_error(too_large(static_cast<std::uint64_t>(std::max(check.width, 0)),
                               static_cast<std::uint64_t>(std::max(check.height, 0))));
  } else if (!ok) {
    out = make_error(std::string("could not read the image: ") +
                     (error ? error->message : "unknown format"));
  } else if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
    out = from_pixbuf(pixbuf);
  }
  if (error) g_error_free(error);
  g_object_unref(loader);
  return out;
}

Result<std::shared_ptr<ImageResource>> read_image_file(const std::string& path) {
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
  return decode_image(bytes);
}

std::unique_ptr<CommandGroup> make_image_group() {
  return std::make_unique<ImageGroup>();
}

}  // namespace shell::gtk
