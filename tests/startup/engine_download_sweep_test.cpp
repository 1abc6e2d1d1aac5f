// The program end to end: a download the web engine starts clears what
// killed runs left in the download folder, whatever name they were saving,
// and leaves alone what a running process is still writing there.

#include "app_run.hpp"

namespace {

using namespace app_run;

class EngineDownloadSweep : public AppRun {};

TEST_F(EngineDownloadSweep, StagingFoldersOfGoneProcessesGoWhateverTheirName) {
  const fs::path config = home / ".config";
  const fs::path folder = home / "Downloads";
  fs::create_directories(config);
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";

  // A process that has ended, and this test, still running: each left a
  // staging folder of a name the page never downloads.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  auto staging = [](pid_t pid) {
    return ".movie.mkv." + std::to_string(pid) + ".00ff00ff00ff00ff.tmp";
  };
  for (const pid_t pid : {gone, getpid()}) {
    fs::create_directories(folder / staging(pid));
    std::ofstream(folder / staging(pid) / "movie.mkv") << "partial";
  }

  std::ofstream(pages() / "note.txt") << "note\n";
  std::ofstream(pages() / "index.html")
      << "<!doctype html><iframe src=\"/note.txt?attachment=note.txt\"></iframe>";
  auto app = start_app({{"XDG_CONFIG_HOME", config.string()}});
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  EXPECT_TRUE(eventually([&] { return read_file(folder / "note.txt") == "note\n"; }, 60s))
      << app_err();
  close_and_expect_status_0(*app, *w);

  EXPECT_FALSE(fs::exists(folder / staging(gone)));
  EXPECT_EQ(read_file(folder / staging(getpid()) / "movie.mkv"), "partial");
}

}  // namespace
