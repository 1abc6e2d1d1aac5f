// The "app" command group: application-level queries and settings.

#include <gtk/gtk.h>

#include "app/app_state.hpp"
#include "app/context_access.hpp"
#include "groups/command_group.hpp"
#include "groups/image.hpp"

#ifndef VELLORAN_SHELL_VERSION
#error "VELLORAN_SHELL_VERSION comes from the build"
#endif

namespace shell::gtk {

namespace {

class AppGroup final : public CommandGroup {
 public:
  std::string_view name() const override { return "app"; }

  void handle(GroupCall& call) override {
    const std::string& cmd = call.command;
    const auto* context = call.app.context.get();
    if (cmd == "version") {
      call.resolve(context ? context_version(*context) : std::string());
    } else if (cmd == "name") {
      call.resolve(context ? context_product_name(*context) : std::string());
    } else if (cmd == "shell_version") {
      call.resolve(VELLORAN_SHELL_VERSION);
    } else if (cmd == "identifier") {
      call.resolve(call.app.identifier);
    } else if (cmd == "bundle_type") {
      // Only an AppImage announces itself; other installs cannot be told
      // apart from the program alone.
      call.resolve(call.app.env.appimage ? nlohmann::json("appimage") : nlohmann::json(nullptr));
    } else if (cmd == "default_window_icon") {
      default_window_icon(call);
    } else if (cmd == "set_app_theme") {
      set_app_theme(call);
    } else if (cmd == "app_hide" || cmd == "app_show") {
      call.reject(cmd +
                  " is not available on Linux: the desktop has no application-wide hiding; "
                  "hide or show the windows instead");
    } else {
      reject_not_provided(call);
    }
  }

 private:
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
