#include "app/when_destroyed.hpp"

#include <memory>

#include "shell/guarded.hpp"

namespace shell {

void when_destroyed(AppState& app, GtkWidget* widget, const char* where,
                    std::function<void(AppState&)> job) {
  struct Pending {
    std::weak_ptr<AppState> app;
    const char* where;
    std::function<void(AppState&)> job;
  };
  g_signal_connect_data(
      widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        if (auto app = pending->app.lock()) guarded(pending->where, [&] { pending->job(*app); });
      }),
      new Pending{app.weak_from_this(), where, std::move(job)},
      [](gpointer p, GClosure*) { delete static_cast<Pending*>(p); }, GConnectFlags(0));
}

}  // namespace shell
