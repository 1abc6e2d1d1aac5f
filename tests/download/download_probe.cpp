// Runs one download_file call in a process of its own, so a test running as
// root can make it as an unprivileged user, or so that it can be killed.
// Prints "ok:<answer>" or "err:<rejection text>".
//
//   download_probe URL SAVE_PATH [written|named]
//
// With a point, the process kills itself there as it commits the file.
#include <iostream>
#include <string>

#include "recorders.hpp"
#include "support/kill_at.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  if (argc == 4) testing_support::kill_self_at(argv[3]);
  const dltest::Outcome out = dltest::run_download(argv[1], argv[2]);
  if (!out.answered) return 3;
  std::cout << (out.ok ? "ok:" + out.json : "err:" + out.error) << "\n" << std::flush;
  return 0;
}
