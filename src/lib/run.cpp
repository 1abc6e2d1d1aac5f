#include "lib/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "context/app_context.hpp"
#include "context/shell_context.hpp"
#include "lib/dispatch.hpp"
#include "shell/app.hpp"
#include "shell/panic.hpp"
#include "shell/single_instance.hpp"
#include "shell/store.hpp"
#include "utils/activation.hpp"
#include "utils/main_window.hpp"

namespace velloran {

namespace {

// The context thread's name; the system shows its first 15 bytes.
constexpr std::string_view k_context_thread_name = "generated context being created.";
static_assert(k_context_thread_name.size() == 32);
constexpr std::size_t k_context_stack_size = 8 * 1024 * 1024;

constexpr std::string_view k_context_failure_line =
    "the generated app context panicked during its creation\n";
static_assert(k_context_failure_line.size() == 55);

constexpr std::string_view k_startup_failure = "failed while running the application.";
static_assert(k_startup_failure.size() == 37);

shell::Result<shell::Menu> build_app_menu(const shell::ShellHandle&) {
  // The application menu has no items.
  return shell::Menu{};
}

void print_to_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void exit_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// The system error as its code, name and text.
std::string os_error_debug(int code) {
  const char* name = strerrorname_np(code);
  return "Os { code: " + std::to_string(code) + ", kind: " + (name ? name : "Unknown") +
         ", message: \"" + std::strerror(code) + "\" }";
}

struct ContextSlot {
  std::optional<AppContext> context;
};

void* context_thread_main(void* arg) {
  auto* slot = static_cast<ContextSlot*>(arg);
  std::string name(k_context_thread_name);
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  shell::set_panic_thread_name(name);
  try {
    slot->context.emplace(build_app_context());
  } catch (const shell::Panic& p) {
    shell::report_panic(p);
  } catch (const std::bad_alloc&) {
    print_to_stderr("memory allocation failed while building the application context\n");
    std::abort();
  } catch (const std::exception& e) {
    shell::report_panic(shell::Panic("src/lib:49:14", e.what()));
  }
  return nullptr;
}

}  // namespace

shell::ShellContext make_app_shell_context(AppContext context) {
  shell::ShellContext out = make_shell_context(std::move(context));
  out.command_origins.push_back(configured_site_origin());
  return out;
}

void run() {
  auto builder = shell::new_app_builder();
  shell::install_menu_factory(*builder, build_app_menu);
  shell::register_plugin(*builder, shell::make_store_plugin());
  shell::register_plugin(*builder, shell::make_single_instance_guard(on_second_instance));
  shell::install_command_dispatcher(*builder, dispatch_command);
  shell::install_setup_hook(*builder, setup_hook);

  // The context is built on a thread of its own with an 8 MiB stack, and
  // waited for at once.
  ContextSlot slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, k_context_stack_size);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread_main, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    shell::panic("src/lib:49:14", "unable to create thread with 8MiB stack: " + os_error_debug(rc));
  pthread_join(thread, nullptr);
  if (!slot.context) {
    print_to_stderr(k_context_failure_line);
    exit_process(101);
  }

  auto app = shell::build_app(std::move(builder), make_app_shell_context(std::move(*slot.context)));
  if (!app) {
    shell::panic("src/lib:50:10", std::string(k_startup_failure) + ": Error { message: \"" +
                                      app.error().message + "\" }");
  }
  shell::run_main_loop(std::move(app).value());
}

}  // namespace velloran
