// A stand-in application for the exit-signal tests: the real application
// build and event loop, with a plug-in that prints each loop event it gets.
//
//   exit_probe [block-exit|block-ready]
//
// Prints "ready" when the loop is ready, "exit requested" and "exit" for the
// exit's two events. block-exit keeps the final exit event from returning;
// block-ready keeps the loop busy from the ready event on.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "context/app_context.hpp"
#include "context/shell_context.hpp"
#include "shell/app.hpp"

namespace {

void print_line(const char* text) {
  const std::string line = std::string(text) + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) std::_Exit(3);
}

class Printer final : public shell::Plugin {
 public:
  explicit Printer(std::string mode) : m_mode(std::move(mode)) {}
  std::string_view name() const override { return "printer"; }
  shell::Result<void> setup(const shell::ShellHandle&) override { return shell::success(); }
  void on_ready(const shell::ShellHandle&) override {
    print_line("ready");
    if (m_mode == "block-ready") block();
  }
  void on_exit_requested(const shell::ShellHandle&, bool&) override {
    print_line("exit requested");
  }
  void on_exit(const shell::ShellHandle&) override {
    print_line("exit");
    if (m_mode == "block-exit") block();
  }

 private:
  static void block() {
    for (;;) ::pause();
  }
  std::string m_mode;
};

}  // namespace

int main(int argc, char** argv) {
  auto builder = shell::new_app_builder();
  shell::register_plugin(*builder, std::make_unique<Printer>(argc > 1 ? argv[1] : ""));
  auto app = shell::build_app(std::move(builder),
                              velloran::make_shell_context(velloran::build_app_context()));
  if (!app) return 4;
  shell::run_main_loop(std::move(app).value());
}
