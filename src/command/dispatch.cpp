#include "command/dispatch.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "shell/panic.hpp"
#include "shell/task_runtime.hpp"

namespace velloran {
namespace {

// The caller's own URL must be https: a blob: page made by the site has the
// site's origin too, but holds whatever text the page put into it.
bool on_site_origin(const shell::Caller& caller, const shell::UrlOrigin& site) {
  auto url = shell::parse_url(caller.url);
  return url && url->scheme() == "https" && url->origin() == site;
}

// Whatever a command throws still answers its call, with the reason.
template <class F>
void answer_guarded(shell::CommandCall& call, F&& body) {
  try {
    std::forward<F>(body)();
  } catch (const shell::Panic&) {
    throw;  // the guard's to handle; the Reply rejects as it goes
  } catch (const std::exception& e) {
    call.reply.reject(e.what());
  } catch (...) {
    call.reply.reject("the command failed unexpectedly");
  }
}

void start_detached(shell::CommandCall& call, void (*task)(shell::CommandCall)) {
  // std::function needs a copyable closure; the call itself is move-only.
  auto owned = std::make_shared<shell::CommandCall>(std::move(call));
  try {
    shell::start_task([owned, task] {
      try {
        task(std::move(*owned));
      } catch (...) {
        // The task's own call was released during unwinding and has
        // rejected itself; nothing is left to answer here.
      }
    });
  } catch (const std::exception& e) {
    owned->reply.reject(e.what());
  }
}

}  // namespace

bool native_caller_admitted(const shell::Caller& caller, const shell::UrlOrigin& site) {
  if (caller.window_label != "main") return false;
  return caller.origin == shell::CallOrigin::Local || on_site_origin(caller, site);
}

bool dispatch_native_call(shell::CommandCall& call, std::span<const NativeCommand> commands,
                          const shell::UrlOrigin& site) {
  const NativeCommand* command = nullptr;
  for (const auto& c : commands) {
    if (c.name == call.name) {
      command = &c;
      break;
    }
  }
  if (command == nullptr) return false;

  // From here the call is ours: take it so every path releases it.
  shell::CommandCall taken = std::move(call);
  if (!native_caller_admitted(taken.caller, site)) {
    taken.reply.reject("Command " + taken.name + " not allowed by ACL");
    return true;
  }
  if (command->task != nullptr) {
    start_detached(taken, command->task);
    return true;
  }
  answer_guarded(taken, [&] { command->in_place(taken); });
  return true;
}

}  // namespace velloran
