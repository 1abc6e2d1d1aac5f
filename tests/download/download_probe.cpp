// Runs one download_file call in a process of its own, so a test running as
// root can make it as an unprivileged user, or so that it can be killed.
// Prints "ok:<answer>" or "err:<rejection text>".
//
//   download_probe URL SAVE_PATH [written|named]
//
// With a point, the process kills itself there as it commits the file.
#include <signal.h>

#include <iostream>
#include <string>

#include "recorders.hpp"
#include "shell/staged_file.hpp"

namespace {

shell::StagingPoint g_kill_at;

bool kill_at(shell::StagingPoint point) {
  if (point == g_kill_at) ::raise(SIGKILL);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  if (argc == 4) {
    g_kill_at =
        std::string(argv[3]) == "named" ? shell::StagingPoint::Named : shell::StagingPoint::Written;
    shell::set_staging_hook(kill_at);
  }
  const dltest::Outcome out = dltest::run_download(argv[1], argv[2]);
  if (!out.answered) return 3;
  std::cout << (out.ok ? "ok:" + out.json : "err:" + out.error) << "\n" << std::flush;
  return 0;
}
