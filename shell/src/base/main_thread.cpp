#include "shell/main_thread.hpp"

#include <glib.h>

#include "shell/guarded.hpp"

namespace shell {

void post_to_main(std::function<void()> job) {
  auto* box = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        guarded("main-thread job", *static_cast<std::function<void()>*>(p));
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace shell
