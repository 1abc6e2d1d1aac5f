#pragma once
// Images for GTK widgets: RGBA bytes as a GdkPixbuf.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <span>

namespace shell::gtk {

// Any thread. A new pixbuf holding a copy of `rgba`: straight-alpha RGBA,
// 8 bits a channel, rows top to bottom, exactly width x height x 4 bytes
// (the caller checks). The caller owns the reference.
GdkPixbuf* pixbuf_from_rgba(std::span<const std::uint8_t> rgba, std::uint64_t width,
                            std::uint64_t height);

}  // namespace shell::gtk
