// The "image" command group.
//
// Files are read and images decoded on the image workers, never on the main
// loop: a large image holds up other images at most, and each call is
// answered once its image is kept or refused.

#include <limits>

#include "app/app_state.hpp"
#include "groups/command_group.hpp"
#include "image/image.hpp"
#include "shell/main_thread.hpp"

namespace shell::gtk {

namespace {

using ImagePtr = std::shared_ptr<ImageResource>;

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

void resolve_kept_image(GroupCall& call, Result<std::shared_ptr<ImageResource>> image) {
  answer_kept(call.call.reply, call.app.resources, call.webview_id, std::move(image));
}

std::unique_ptr<CommandGroup> make_image_group() {
  return std::make_unique<ImageGroup>();
}

}  // namespace shell::gtk
