// The "image" command group, and decoding images with gdk-pixbuf.
//
// Files are read and images decoded on the image workers, never on the main
// loop: a large image holds up other images at most, and each call is
// answered once its image is kept or refused.

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "app/app_state.hpp"
#include "groups/command_group.hpp"
#include "groups/image.hpp"
#include "shell/guarded.hpp"
#include "shell/main_thread.hpp"

namespace shell::gtk {

namespace {

using ImagePtr = std::shared_ptr<ImageResource>;

std::string too_large(std::uint64_t width, std::uint64_t height) {
  return "image too large: " + std::to_string(width) + " x " + std::to_string(height) +
         " (at most " + std::to_string(k_max_image_pixels) + " pixels)";
}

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

void answer_kept(Reply& reply, ResourceRegistry& resources, std::uint64_t webview_id,
                 Result<ImagePtr> image) {
  if (!image) {
    reply.reject(image.error().message);
    return;
  }
  auto id = keep_image(resources, webview_id, std::move(*image));
  if (!id) {
    reply.reject(id.error().message);
    return;
  }
  reply.resolve(*id);
}

// A few threads beside the main loop for reading and decoding images. They
// live as long as the process.
class ImageWorkers {
 public:
  static ImageWorkers& get() {
    static auto* workers = new ImageWorkers();  // leaked: its threads may run at exit
    return *workers;
  }

  // Any thread. Runs `job` on a worker, or gives false (and drops the job)
  // when no worker can be started.
  bool start(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    if (m_idle == 0 && m_threads < k_threads) {
      try {
        std::thread([this] { work(); }).detach();
        ++m_threads;
      } catch (const std::system_error&) {
        if (m_threads == 0) return false;  // the others take it when free
      }
    }
    m_jobs.push_back(std::move(job));
    m_wake.notify_one();
    return true;
  }

 private:
  // Two: a second image need not wait for a large one, and decoding never
  // takes every core.
  static constexpr unsigned k_threads = 2;

  void work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      ++m_idle;
      m_wake.wait(lock, [this] { return !m_jobs.empty(); });
      --m_idle;
      auto job = std::move(m_jobs.front());
      m_jobs.pop_front();
      lock.unlock();
      guarded("image worker", job);
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
  unsigned m_threads = 0;
  unsigned m_idle = 0;
};

// Main thread. Makes the call's image on a worker with `make`, its pixels
// taken from the program's budget, and answers on the loop with its id in
// the calling web view's table, or with the refusal.
void make_off_loop(GroupCall& call, std::function<Result<ImagePtr>(const ImageAdmission&)> make) {
  auto reply = std::make_shared<Reply>(std::move(call.call.reply));
  std::weak_ptr<AppState> app = call.app.weak_from_this();
  std::shared_ptr<Budget> budget = call.app.resources.image_pixels().shared_from_this();
  const std::uint64_t webview_id = call.webview_id;
  const bool started =
      run_on_image_worker([reply, app, budget, webview_id, make = std::move(make)] {
        const ImageAdmission admit = [&budget](std::uint64_t width, std::uint64_t height) {
          return reserve_image(*budget, width, height);
        };
        // Posted even if the loop has ended: the reply then rejects as it is freed.
        post_to_main([reply, app, webview_id, image = make(admit)]() mutable {
          if (auto state = app.lock())
            answer_kept(*reply, state->resources, webview_id, std::move(image));
        });
      });
  if (!started) reply->reject("could not read the image: no thread could be started for it");
}

class ImageGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "image"; }

  void handle(GroupCall& call) override {
    static const GroupCommand<ImageGroup> k_commands[] = {
        {"new", [](ImageGroup&, GroupCall& c) { create(c); }},
        {"from_bytes", [](ImageGroup&, GroupCall& c) { from_bytes(c); }},
        {"from_path",
         [](ImageGroup&, GroupCall& c) {
           auto path = arg_string(c, "path");
           if (!path) return;
           make_off_loop(c, [path = std::move(*path)](const ImageAdmission& admit) {
             return read_image_file(path, admit);
           });
         }},
        {"rgba",
         [](ImageGroup&, GroupCall& c) {
           const ImagePtr found = image_of_rid(c);
           if (!found) return;
           if (std::uint64_t{found->width} * found->height > k_max_rgba_answer_pixels) {
             c.reject("image too large for rgba: " + std::to_string(found->width) + " x " +
                      std::to_string(found->height) + " (at most " +
                      std::to_string(k_max_rgba_answer_pixels) + " pixels)");
           } else {
             c.call.reply.resolve_byte_list(found->rgba);
           }
         }},
        {"size",
         [](ImageGroup&, GroupCall& c) {
           if (const ImagePtr found = image_of_rid(c))
             c.resolve({{"width", found->width}, {"height", found->height}});
         }},
    };
    answer_from(k_commands, *this, call);
  }

 private:
  // The image the call's `rid` names for its web view, or null after
  // rejecting the call.
  static ImagePtr image_of_rid(GroupCall& call) {
    const auto rid = arg_rid(call);
    if (!rid) return nullptr;
    auto image =
        call.app.resources.get_as<ImageResource>(call.webview_id, call.webview_label, *rid);
    if (!image) {
      call.reject(image.error().message);
      return nullptr;
    }
    return std::move(*image);
  }

  static void create(GroupCall& call) {
    const auto width = arg_u64(call, "width");
    if (!width) return;
    const auto height = arg_u64(call, "height");
    if (!height) return;
    auto pixels = reserve_image(call.app.resources.image_pixels(), *width, *height);
    if (!pixels) {
      call.reject(pixels.error().message);
      return;
    }
    auto rgba = byte_list(find_arg(call, "rgba"));
    if (!rgba) {
      reject_arg(call, "rgba", "expected a list of bytes");
      return;
    }
    resolve_kept_image(call, make_image(std::move(*rgba), *width, *height, std::move(*pixels)));
  }

  static void from_bytes(GroupCall& call) {
    std::vector<std::uint8_t> bytes;
    if (auto* raw = std::get_if<std::vector<std::uint8_t>>(&call.call.args)) {
      bytes = std::move(*raw);  // the call's payload: nothing reads it after this
    } else {
      auto listed = byte_list(find_arg(call, "bytes"));
      if (!listed) {
        reject_arg(call, "bytes", "expected a list of bytes");
        return;
      }
      bytes = std::move(*listed);
    }
    make_off_loop(call, [bytes = std::move(bytes)](const ImageAdmission& admit) {
      return decode_image(bytes, admit);
    });
  }
};

}  // namespace

bool run_on_image_worker(std::function<void()> job) {
  return ImageWorkers::get().start(std::move(job));
}

Result<void> check_image_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0)
    return make_error("invalid image size: " + std::to_string(width) + " x " +
                      std::to_string(height));
  // Each side first: their product may pass what 64 bits hold.
  if (width > k_max_image_pixels || height > k_max_image_pixels ||
      width * height > k_max_image_pixels)
    return make_error(too_large(width, height));
  return success();
}

Result<Budget::Lease> any_budget(std::uint64_t width, std::uint64_t height) {
  if (auto size = check_image_size(width, height); !size) return std::move(size).take_error();
  return Budget::Lease{};
}

Result<Budget::Lease> reserve_image(Budget& budget, std::uint64_t width, std::uint64_t height) {
  if (auto size = check_image_size(width, height); !size) return std::move(size).take_error();
  if (auto lease = budget.take(width * height)) return std::move(*lease);
  return make_error("no room for a " + std::to_string(width) + " x " + std::to_string(height) +
                    " image: the images of all web views hold " + std::to_string(budget.held()) +
                    " of their " + std::to_string(budget.limit()) +
                    " pixels; release some with plugin:resources|close");
}

Result<ResourceId> keep_image(ResourceRegistry& resources, std::uint64_t webview_id,
                              std::shared_ptr<ImageResource> image) {
  return resources.add_to_live_webview(webview_id, std::move(image));
}

void resolve_kept_image(GroupCall& call, Result<std::shared_ptr<ImageResource>> image) {
  answer_kept(call.call.reply, call.app.resources, call.webview_id, std::move(image));
}

Result<std::shared_ptr<ImageResource>> make_image(std::vector<std::uint8_t> rgba,
                                                  std::uint64_t width, std::uint64_t height,
                                                  Budget::Lease pixels) {
  if (auto size = check_image_size(width, height); !size) return std::move(size).take_error();
  if (rgba.size() != width * height * 4)
    return make_error("the RGBA data holds " + std::to_string(rgba.size()) + " bytes, " +
                      std::to_string(width) + " x " + std::to_string(height) + " pixels need " +
                      std::to_string(width * height * 4));
  return std::make_shared<ImageResource>(std::move(rgba), static_cast<std::uint32_t>(width),
                                         static_cast<std::uint32_t>(height), std::move(pixels));
}

std::vector<std::uint8_t> resize_rgba(const ImageResource& image, std::uint32_t width,
                                      std::uint32_t height) {
  // Samples a side of one output pixel takes at most.
  static constexpr std::uint64_t k_samples = 8;
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4)
    return out;
  // The source pixels output pixel `i` of `n` covers along a side of
  // `side`, and how many of them are sampled, evenly spread.
  struct Span {
    std::uint64_t first, length, samples;
    std::uint64_t sample(std::uint64_t j) const {
      return first + (2 * j + 1) * length / (2 * samples);
    }
  };
  const auto span = [](std::uint64_t i, std::uint64_t n, std::uint64_t side) {
    const std::uint64_t from = i * side / n;
    const std::uint64_t length = std::max<std::uint64_t>(1, (i + 1) * side / n - from);
    return Span{from, length, std::min(k_samples, length)};
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    const Span rows = span(y, height, image.height);
    for (std::uint32_t x = 0; x < width; ++x) {
      const Span columns = span(x, width, image.width);
      // Colours weighted by alpha, so a clear pixel lends its colour nothing.
      std::uint64_t sum[4] = {};
      for (std::uint64_t j = 0; j < rows.samples; ++j) {
        for (std::uint64_t i = 0; i < columns.samples; ++i) {
          const std::uint8_t* p =
              &image.rgba[(rows.sample(j) * image.width + columns.sample(i)) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += std::uint64_t{p[c]} * p[3];
          sum[3] += p[3];
        }
      }
      const std::uint64_t samples = rows.samples * columns.samples;
      std::uint8_t* o = &out[(std::size_t{y} * width + x) * 4];
      for (int c = 0; c < 3; ++c)
        o[c] = sum[3] == 0 ? 0 : static_cast<std::uint8_t>((sum[c] + sum[3] / 2) / sum[3]);
      o[3] = static_cast<std::uint8_t>((sum[3] + samples / 2) / samples);
    }
  }
  return out;
}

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
      return make_error(too_large(frame->width, frame->height));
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

Result<std::shared_ptr<ImageResource>> make_budgeted_image(ResourceRegistry& resources,
                                                           std::vector<std::uint8_t> rgba,
                                                           std::uint64_t width,
                                                           std::uint64_t height) {
  auto pixels = reserve_image(resources.image_pixels(), width, height);
  if (!pixels) return std::move(pixels).take_error();
  return make_image(std::move(rgba), width, height, std::move(*pixels));
}

std::unique_ptr<CommandGroup> make_image_group() {
  return std::make_unique<ImageGroup>();
}

}  // namespace shell::gtk
