#include "image/pixbuf.hpp"

namespace shell::gtk {

GdkPixbuf* pixbuf_from_rgba(std::span<const std::uint8_t> rgba, std::uint64_t width,
                            std::uint64_t height) {
  GBytes* data = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                static_cast<int>(height), static_cast<int>(width * 4));
  g_bytes_unref(data);
  return pixbuf;
}

}  // namespace shell::gtk
