// The program end to end: a download the web engine starts clears the
// download folder of what killed runs of the program left there, and of
// nothing else: not the user's entries that look like temporaries, not the
// staging of a writer still at work, in another process or in this one.

#include "app_run.hpp"
#include "support/lookalikes.hpp"

namespace {

using namespace app_run;

class EngineDownloadSweep : public AppRun {
 protected:
  fs::path downloads() const { return home / "Downloads"; }

  std::unique_ptr<Child> start() {
    const fs::path config = home / ".config";
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    return start_app({{"XDG_CONFIG_HOME", config.string()}});
  }

  // The staging folders in the download folder.
  std::vector<std::string> staging_folders() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(downloads(), ec)) {
      const std::string name = e.path().filename();
      if (name.starts_with(".velloran-staging-") && !fs::is_symlink(e.symlink_status()))
        out.push_back(name);
    }
    return out;
  }
};

TEST_F(EngineDownloadSweep, TheUsersLookAlikesStayAndOnlyAKilledRunsStagingGoes) {
  testing_support::LookAlikes look_alikes(downloads(), VELLORAN_STAGING_HOLDER);
  std::ofstream(pages() / "note.txt") << "note\n";
  std::ofstream(pages() / "index.html")
      << "<!doctype html><iframe src=\"/note.txt?attachment=note.txt\"></iframe>";
  auto app = start();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  EXPECT_TRUE(eventually([&] { return read_file(downloads() / "note.txt") == "note\n"; }, 60s))
      << app_err();
  close_and_expect_status_0(*app, *w);

  EXPECT_EQ(look_alikes.changes(), "");
  EXPECT_TRUE(look_alikes.live_kept());
  EXPECT_TRUE(look_alikes.killed_removed());
}

// A download the server holds halfway, then a second download, whose start
// sweeps the folder: the first goes on and lands whole.
TEST_F(EngineDownloadSweep, ADownloadUnderWaySurvivesTheSweepOfTheNext) {
  const std::string big(1 << 20, 'b');
  std::ofstream(pages() / "big.bin") << big;
  std::ofstream(pages() / "note.txt") << "note\n";
  std::ofstream(pages() / "index.html") << R"(<!doctype html>
<iframe src="/big.bin?attachment=big.bin&hold=release"></iframe><script>
(async function () {
  while (!(await fetch('/exists?next')).ok) await new Promise(function (r) { setTimeout(r, 100); });
  const frame = document.createElement('iframe');
  frame.src = '/note.txt?attachment=note.txt';
  document.body.appendChild(frame);
})();
</script>)";
  fs::create_directories(downloads());
  auto app = start();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(eventually([&] { return staging_folders().size() == 1; }, 60s))
      << "the first download never began\n"
      << app_err();
  std::ofstream(pages() / "next") << "go";
  ASSERT_TRUE(eventually([&] { return read_file(downloads() / "note.txt") == "note\n"; }, 60s))
      << app_err();
  std::ofstream(pages() / "release") << "go";
  EXPECT_TRUE(eventually(
      [&] {
        return read_file(downloads() / "big.bin") == big ||
               app_err().find("engine download") != std::string::npos;
      },
      60s));
  EXPECT_EQ(read_file(downloads() / "big.bin"), big) << app_err();
  close_and_expect_status_0(*app, *w);
  EXPECT_TRUE(staging_folders().empty());
}

}  // namespace
