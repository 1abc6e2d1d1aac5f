// A stand-in program for the guard's process tests: it sets the guard up as the
// application does (real command line, real working directory, real process
// exit) and prints one JSON line per activation.
//
//   single_instance_probe IDENTIFIER [ARG...]
//
// Prints "running" once set-up has returned, then serves until standard input
// ends or reads "exit"; then runs the exit hook and prints "released".
// With PROBE_REMOVE_CWD set it first removes its own working directory.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/single_instance.hpp"

namespace {

void print_line(const std::string& text) {
  // One write per line: the bus thread and the main thread both print.
  const std::string line = text + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string identifier = argv[1];
  if (std::getenv("PROBE_REMOVE_CWD")) {
    char* dir = ::getcwd(nullptr, 0);
    if (!dir || ::rmdir(dir) != 0) return 4;
    std::free(dir);
  }

  shell::SingleInstanceOptions options;
  options.identifier = [identifier](const shell::ShellHandle&) { return identifier; };
  auto guard = shell::make_single_instance_guard(
      [](const shell::ShellHandle&, std::vector<std::string> args, std::string cwd) {
        nlohmann::json j{{"argv", args}, {"cwd", cwd}};
        print_line(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      },
      options);

  const shell::ShellHandle app{nullptr};
  if (!guard->setup(app)) return 5;
  print_line("running");
  std::string line;
  while (std::getline(std::cin, line) && line != "exit") {
  }
  guard->on_exit(app);
  print_line("released");
  return 0;
}
