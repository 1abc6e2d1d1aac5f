// Runs one download_file call in a process of its own, so a test running as
// root can make it as an unprivileged user. Prints "ok:<answer>" or
// "err:<rejection text>".
#include <iostream>

#include "recorders.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const dltest::Outcome out = dltest::run_download(argv[1], argv[2]);
  if (!out.answered) return 3;
  std::cout << (out.ok ? "ok:" + out.json : "err:" + out.error) << "\n" << std::flush;
  return 0;
}
