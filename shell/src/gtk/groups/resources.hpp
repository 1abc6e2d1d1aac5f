#pragma once
// Objects that page script holds by id: images now, menus and menu items
// too. Private to the shell.
//
// - A Resource is any object kept for page script; derive from it (an image,
//   a menu) and find it again with get_as<T>().
// - There is one table for the application, one per window (by label) and
//   one per web view (by its bridge id). Objects made by a web view's call go
//   into that web view's table; ids are unique in the process and never
//   reused.
// - "resources|close" releases an id of the calling web view's table; an id
//   held by another web view is refused and left alone.
// - At the final exit event every table is released: the application's,
//   then each window's, then each web view's.
// - Every member takes the registry's lock: any thread may call, though the
//   groups all run on the main thread. A resource is released outside the
//   lock, so its destructor may call back in.
// - The images of all tables share one budget of pixels (image/image.hpp), which
//   the registry holds; an image gives its pixels back when its last holder
//   lets it go.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/budget.hpp"
#include "shell/result.hpp"

namespace shell::gtk {

using ResourceId = std::uint32_t;

class Resource {
 public:
  virtual ~Resource() = default;
  // What it is, for error texts: "image", "menu".
  virtual std::string_view kind() const = 0;
};

// "an image", "a menu": a kind of object with its article, for error texts.
std::string with_article(std::string_view kind);

class ResourceRegistry {
 public:
  // Which table: the application's, a window's or a web view's.
  enum class Owner : std::uint8_t { App, Window, Webview };

  ResourceRegistry();
  ResourceRegistry(const ResourceRegistry&) = delete;
  ResourceRegistry& operator=(const ResourceRegistry&) = delete;

  // Adds to the application's table, a window's table (by label) or a web
  // view's table (by id), and gives the new id.
  ResourceId add_to_app(std::shared_ptr<Resource> r);
  ResourceId add_to_window(const std::string& label, std::shared_ptr<Resource> r);
  ResourceId add_to_webview(std::uint64_t webview_id, std::shared_ptr<Resource> r);
  // The same for what was made off the loop, after its web view may have
  // gone: refused once drop_webview() has dropped that web view's table.
  Result<ResourceId> add_to_live_webview(std::uint64_t webview_id, std::shared_ptr<Resource> r);

  // The object under `id` as the calling web view may see it: its own, its
  // window's or the application's. An id of another web view or window is
  // refused with the same text as an unknown one, naming the id.
  Result<std::shared_ptr<Resource>> get(std::uint64_t webview_id, const std::string& window_label,
                                        ResourceId id) const;
  template <class T>
  Result<std::shared_ptr<T>> get_as(std::uint64_t webview_id, const std::string& window_label,
                                    ResourceId id) const {
    auto r = get(webview_id, window_label, id);
    if (!r) return std::move(r).take_error();
    auto typed = std::dynamic_pointer_cast<T>(*r);
    if (!typed)
      return make_error("resource id " + std::to_string(id) + " is " + with_article((*r)->kind()) +
                        ", expected " + std::string(T::kind_name));
    return typed;
  }

  // Releases `id` from the calling web view's table. Errors: the id is
  // another web view's, another table's, or unknown.
  Result<void> close(std::uint64_t webview_id, ResourceId id);

  // Releases one web view's table now (a web view the shell discards
  // before the exit). Tables otherwise last until release_all().
  void drop_webview(std::uint64_t webview_id);
  // The final exit event: the application's table, then each window's, then
  // each web view's.
  void release_all();

  // The pixels of every image kept or being made, all pages together.
  Budget& image_pixels() const { return *m_image_pixels; }

  // How many objects a table holds (tests).
  std::size_t count(Owner owner, const std::string& window_label = {},
                    std::uint64_t webview_id = 0) const;

 private:
  using Table = std::map<ResourceId, std::shared_ptr<Resource>>;
  ResourceId next_id();

  mutable std::mutex m_mutex;
  ResourceId m_next = 1;
  Table m_app;
  std::map<std::string, Table> m_windows;
  std::map<std::uint64_t, Table> m_webviews;
  // Web views whose table drop_webview() dropped; their ids are never reused.
  std::set<std::uint64_t> m_dropped;
  const std::shared_ptr<Budget> m_image_pixels;
};

}  // namespace shell::gtk
