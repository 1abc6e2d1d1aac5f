// Test helper: makes a staging folder of the program's own in a folder and
// puts a partial file in it, as a writer under way does; prints the folder's
// path. Then, as "live", it keeps the folder until it is killed; as
// "killed", it kills itself at once, leaving the folder behind.
//
//   staging_holder DIR live|killed
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "shell/staged_file.hpp"
#include "support/files.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: staging_holder DIR live|killed\n");
    return 2;
  }
  const std::string how = argv[2];
  shell::StagingFolder folder = shell::StagingFolder::create(argv[1]);
  if (!folder) {
    std::fprintf(stderr, "no staging folder: errno %d\n", folder.error());
    return 1;
  }
  testing_support::write_file(folder.path() / "movie.mkv", "partial");
  std::printf("%s\n", folder.path().c_str());
  std::fflush(stdout);
  if (how == "killed") ::raise(SIGKILL);
  for (;;) ::pause();
}
