// The "app" command group: application-level queries and settings.

#include <gtk/gtk.h>

#include "app/app_state.hpp"
#include "app/context_access.hpp"
#include "groups/command_group.hpp"
#include "image/image.hpp"

#ifndef VELLORAN_SHELL_VERSION
#error "VELLORAN_SHELL_VERSION comes from the build"
#endif

namespace shell::gtk {

namespace {

class AppGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "app"; }

  void handle(GroupCall& call) override {
    static const GroupCommand<AppGroup> k_commands[] = {
        {"version",
         [](AppGroup&, GroupCall& c) {
           const auto* context = c.app.context.get();
           c.resolve(context ? context_version(*context) : std::string());
         }},
        {"name",
         [](AppGroup&, GroupCall& c) {
           const auto* context = c.app.context.get();
           c.resolve(context ? context_product_name(*context) : std::string());
         }},
        {"shell_version", [](AppGroup&, GroupCall& c) { c.resolve(VELLORAN_SHELL_VERSION); }},
        {"identifier", [](AppGroup&, GroupCall& c) { c.resolve(c.app.identifier); }},
        {"bundle_type",
         [](AppGroup&, GroupCall& c) {
           // Only an AppImage announces itself; other installs cannot be
           // told apart from the program alone.
           c.resolve(c.app.env.appimage ? nlohmann::json("appimage") : nlohmann::json(nullptr));
         }},
        {"default_window_icon", [](AppGroup&, GroupCall& c) { default_window_icon(c); }},
        {"set_app_theme", by_member<&AppGroup::set_app_theme>},
        {"app_hide", [](AppGroup&, GroupCall& c) { not_on_linux(c); }},
        {"app_show", [](AppGroup&, GroupCall& c) { not_on_linux(c); }},
    };
    answer_from(k_commands, *this, call);
  }

 private:
  static void not_on_linux(GroupCall& call) {
    call.reject(call.command +
                " is not available on Linux: the desktop has no application-wide hiding; "
                "hide or show the windows instead");
  }

  static void default_window_icon(GroupCall& call) {
    const auto* context = call.app.context.get();
    const auto icon = context ? context_window_icon(*context) : std::nullopt;
    if (!icon) {
      call.resolve(nullptr);
      return;
    }
    std::vector<std::uint8_t> rgba(icon->rgba,
                                   icon->rgba + std::size_t{icon->width} * icon->height * 4);
    resolve_kept_image(
        call, make_budgeted_image(call.app.resources, std::move(rgba), icon->width, icon->height));
  }

  // "light", "dark", or null for the desktop's own choice.
  void set_app_theme(GroupCall& call) {
    const auto theme = arg_value(call, "theme");
    if (!theme.is_null() && theme != "light" && theme != "dark") {
      reject_arg(call, "theme", "expected \"light\", \"dark\" or null");
      return;
    }
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) {
      call.reject("runtime error: no display settings to change");
      return;
    }
    if (!m_desktop_prefers_dark) {
      gboolean dark = FALSE;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
      m_desktop_prefers_dark = dark != FALSE;
    }
    const bool dark = theme.is_null() ? *m_desktop_prefers_dark : theme == "dark";
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    call.resolve(nullptr);
  }

  // The desktop's preference before the first change, to go back to.
  std::optional<bool> m_desktop_prefers_dark;
};

}  // namespace

std::unique_ptr<CommandGroup> make_app_group() {
  return std::make_unique<AppGroup>();
}

}  // namespace shell::gtk
